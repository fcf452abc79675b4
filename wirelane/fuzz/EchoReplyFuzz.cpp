// libFuzzer target of the echo check's reply rule: any packet from the raw socket must be judged
// without reading past it, and the verdict must match the rule written out here on its own: an
// IPv4 header of at least 20 bytes and then 8 bytes of ICMP, type 0, our identifier, sent from
// the address pinged, a sequence number already sent. Also, each request the check sends must
// carry a checksum that verifies.
//
// Input: bytes 0-1 the identifier, 2-5 the address pinged, 6-7 the last sequence number sent
// (all as they stand in memory); the rest is the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "IcmpEcho.h"

namespace {

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool expectedVerdict(std::span<const std::uint8_t> packet, std::uint16_t identifier,
                     const std::uint8_t* address, std::uint16_t lastSequence) {
    if (packet.empty()) return false;
    const std::size_t header = (packet[0] & 0x0Fu) * 4u;
    if (header < 20 || packet.size() < header + 8) return false;
    return packet[header] == 0 && le16(&packet[header + 4]) == identifier &&
           std::memcmp(&packet[12], address, 4) == 0 && le16(&packet[header + 6]) <= lastSequence;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint16_t identifier;
    std::uint16_t lastSequence;
    in_addr destination;
    std::memcpy(&identifier, data, 2);
    std::memcpy(&destination.s_addr, data + 2, 4);
    std::memcpy(&lastSequence, data + 6, 2);

    // The packet in a buffer of its own size, so that AddressSanitizer sees any overread.
    const std::size_t length = size - 8;
    auto packet = std::make_unique<std::uint8_t[]>(length ? length : 1);
    if (length) std::memcpy(packet.get(), data + 8, length);
    const std::span<const std::uint8_t> view(packet.get(), length);
    const bool verdict = wirelane::isOurEchoReply(view, identifier, destination, lastSequence);
    if (verdict != expectedVerdict(view, identifier, data + 2, lastSequence)) std::abort();

    std::uint32_t timeStamp = 0;
    std::memcpy(&timeStamp, data + 2, 4);
    const auto request = wirelane::echoRequest(identifier, lastSequence, timeStamp);
    if (wirelane::internetChecksum(request) != 0) std::abort();
    return 0;
}
