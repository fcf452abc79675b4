// The ICMP echo check: the 44-byte request, the Internet checksum, the rule that accepts a reply
// and the check itself (up to four attempts of one second).
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wirelane {

inline constexpr std::size_t kEchoRequestSize = 44;
inline constexpr int kEchoAttempts = 4;
inline constexpr std::uint32_t kEchoWaitMs = 1000;

// RFC 1071 over 16-bit little-endian words, a trailing odd byte on its own.
std::uint16_t internetChecksum(std::span<const std::uint8_t> data);

// Type 8, code 0, identifier, sequence, time stamp, 32 bytes of 'E', checksum filled in.
std::array<std::uint8_t, kEchoRequestSize> echoRequest(std::uint16_t identifier,
                                                       std::uint16_t sequence,
                                                       std::uint32_t timeStamp);

// A received packet (IPv4 header first) is our reply when it holds the IP header and 8 bytes of
// ICMP, is an echo reply (type 0) with our identifier, comes from the address we pinged and
// answers one of the sequence numbers sent so far in this check.
bool isOurEchoReply(std::span<const std::uint8_t> packet, std::uint16_t identifier,
                    in_addr destination, std::uint16_t lastSequence);

// The identifier of this process's requests: the low 16 bits of its process id.
std::uint16_t echoIdentifier();

// The check: 0 reachable, 1 no address text, 7034, 7035, 7036, 7037, 7054, or a mapped Winsock
// code (socket or name lookup failed).
int iPing(const char* address);

}  // namespace wirelane
