// ICMP echo over a raw socket. On loopback the socket first sees its own request; with raw
// sockets every process sees every reply. Neither may count as an answer, nor use up an attempt:
// packets that are not ours are passed over within the attempt's second.
#include "IcmpEcho.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "Address.h"
#include "NetLog.h"
#include "WinsockCodes.h"
#include "kova/io/socket.h"
#include "kova/sync/sync.h"
#include "wirelane/ONetwork.h"

namespace wirelane {

namespace {

// Checks whether an address answers ICMP echo. iPing opens a raw socket and sends up to
// kEchoAttempts requests built by echoRequest, whose checksum comes from internetChecksum.
// Received packets are filtered by isOurEchoReply until one matches or each one-second attempt
// runs out. Every request in one check carries the same echoIdentifier and uses its attempt number
// as the sequence number. kPacketBuffer is the receive buffer for one packet.
constexpr std::size_t kPacketBuffer = 1024;

std::uint16_t readLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void writeLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool setTimeout(const kova::io::IoHandle& socket, int option, std::uint32_t ms) {
    return kova::io::setSockOpt(socket, SOL_SOCKET, option, &ms, sizeof ms);
}

}  // namespace

// Sums 16-bit words read little-endian, and adds a trailing odd byte as is. The one's-complement
// sum does not depend on byte order, so writing the result back with writeLe16 puts the correct
// bytes on the wire. For example, bytes 01 02 03 give 0x0201 + 0x03 = 0x0204, which complements to
// 0xFDFB.
std::uint16_t internetChecksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2) sum += readLe16(&data[i]);
    if (i < data.size()) sum += data[i];
    // Folding twice is needed because the first fold can itself carry. For example, 0x1FFFF folds
    // to 0x10000, then to 0x10001, and the result is 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> echoRequest(std::uint16_t identifier,
                                                       std::uint16_t sequence,
                                                       std::uint32_t timeStamp) {
    std::array<std::uint8_t, kEchoRequestSize> r{};
    r[0] = 8;  // echo request
    r[1] = 0;
    writeLe16(&r[4], identifier);
    writeLe16(&r[6], sequence);
    // The 32-bit time stamp is stored as two little-endian halves, low half first.
    writeLe16(&r[8], static_cast<std::uint16_t>(timeStamp));
    writeLe16(&r[10], static_cast<std::uint16_t>(timeStamp >> 16));
    std::memset(&r[12], 'E', 32);
    // The checksum is computed while bytes 2-3 are still zero from r{}, which the sum requires.
    writeLe16(&r[2], internetChecksum(r));
    return r;
}

bool isOurEchoReply(std::span<const std::uint8_t> packet, std::uint16_t identifier,
                    in_addr destination, std::uint16_t lastSequence) {
    if (packet.empty()) return false;
    // The IHL nibble counts 4-byte words: 0x45 gives a 20-byte header, and options allow up to 60.
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    // Both bounds are checked before anything is read, so icmp[0..7] and the source address at
    // bytes 12-15 are always inside the packet.
    if (packet.size() < header + 8 || header < 20) return false;
    const std::uint8_t* icmp = &packet[header];
    if (icmp[0] != 0 || readLe16(&icmp[4]) != identifier) return false;
    // The source address is compared as raw network-order bytes.
    if (std::memcmp(&packet[12], &destination.s_addr, 4) != 0) return false;
    // Accepts any sequence up to the current one, so a late reply still counts. For example, on
    // attempt 2 a reply to sequence 0 or 1 is accepted.
    return readLe16(&icmp[6]) <= lastSequence;
}

std::uint16_t echoIdentifier() {
    return static_cast<std::uint16_t>(kova::sync::currentProcessId() & 0xFFFF);
}

int iPing(const char* address) {
    if (!address) {
        netLog("[Wirelane] OTcpSession::iPing: Parameter error.");
        return 1;
    }
    // A raw ICMP socket needs privilege; on EACCES the log tells which one.
    kova::io::IoHandle socket = kova::io::createSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (!socket) {
        const kova::ErrorCode code = kova::lastError();
        netLog("[Wirelane] OTcpSession::iPing: cannot open an ICMP socket, error %u%s.", code,
               code == kova::err::kWsaEacces
                   ? ": the process needs CAP_NET_RAW (or a group in net.ipv4.ping_group_range)"
                   : "");
        return mapWinsockCode(code);
    }
    // Both timeouts are set before the first send; failing to set either returns 7034.
    if (!setTimeout(socket, SO_RCVTIMEO, kEchoWaitMs) ||
        !setTimeout(socket, SO_SNDTIMEO, kEchoWaitMs))
        return WL_PING_SOCKET_OPTIONS;
    const auto destination = addressOf(address);
    if (!destination) {
        const kova::ErrorCode code = kova::lastError();
        netLog("[Wirelane] Cannot resolve the server addr %u", code);
        return mapWinsockCode(code);
    }
    std::vector<std::uint8_t> packet;
    try {
        packet.assign(kPacketBuffer, 0);
    } catch (const std::bad_alloc&) {
        return WL_PING_NO_MEMORY;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = *destination;
    const std::uint16_t identifier = echoIdentifier();
    using Clock = std::chrono::steady_clock;
    // The sequence number is the attempt number, 0 to 3.
    for (int attempt = 0; attempt < kEchoAttempts; ++attempt) {
        const auto sequence = static_cast<std::uint16_t>(attempt);
        const auto request = echoRequest(identifier, sequence, kova::sync::tickCount());
        const int sent = kova::io::sendTo(socket, request.data(), kEchoRequestSize, 0,
                                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent < 0) {
            // A send that times out uses up the attempt without ending the check.
            if (kova::lastError() == kova::err::kWsaEtimedout) continue;
            netLog("[Wirelane] iPing: sendto failed, return code:%u.", kova::lastError());
            return WL_PING_SEND_FAILED;
        }
        if (sent < static_cast<int>(kEchoRequestSize)) netLog("Send %d bytes\n", sent);
        // The deadline is fixed when the request is sent. Each packet that is not ours is skipped,
        // and the receive timeout is cut to the time left, so an attempt never lasts more than
        // about one second.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kEchoWaitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            setTimeout(socket, SO_RCVTIMEO, static_cast<std::uint32_t>(left.count()));
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const int received =
                kova::io::recvFrom(socket, packet.data(), static_cast<int>(packet.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received < 0) {
                // A receive timeout ends only this attempt; any other receive error ends the check
                // with 7037.
                if (kova::lastError() == kova::err::kWsaEtimedout) break;
                netLog("[Wirelane] iPing: recvfrom failed, return code:%u\n.", kova::lastError());
                return WL_PING_RECV_FAILED;
            }
            if (isOurEchoReply({packet.data(), static_cast<std::size_t>(received)}, identifier,
                               *destination, sequence))
                return 0;
        }
    }
    // Returned when all kEchoAttempts attempts passed without a matching reply.
    return WL_PING_NO_REPLY;
}

}  // namespace wirelane
