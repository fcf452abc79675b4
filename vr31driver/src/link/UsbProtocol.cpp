// USB exchanges: request and enquiry as single transfers, acknowledgement and reply read as
// transfers of at most 512 bytes.
#include "link/UsbProtocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "link/Transport.h"

namespace kova::vr31 {

namespace {

constexpr int kAttempts = 3;
constexpr std::uint32_t kFirstAttemptMs = 500;
constexpr std::uint32_t kAttemptGrowthMs = 250;
constexpr std::uint32_t kRetrySleepMs = 100;

constexpr std::array<std::uint8_t, 2> kEnquiry{kDle, kEnq};

// Whether the bytes received so far hold a whole reply. Once DLE STX and the length are in,
// the length decides, so that DLE ETX inside the data cannot end a reply early; before that
// (an XON/XOFF or bytes without a frame start) a trailing DLE ETX and checksum does.
bool replyComplete(std::span<const std::uint8_t> got) {
    for (std::size_t i = 0; i + 3 < got.size(); ++i)
        if (got[i] == kDle && got[i + 1] == kStx)
            return got.size() - i >= frameLength(got.subspan(i)) + kReplyOverhead;
    return got.size() >= 3 && got[got.size() - 3] == kDle && got[got.size() - 2] == kEtx;
}

// The frame size a reply announces, when its start and length have arrived.
std::size_t announcedEnd(std::span<const std::uint8_t> got) {
    for (std::size_t i = 0; i + 3 < got.size(); ++i)
        if (got[i] == kDle && got[i + 1] == kStx)
            return i + frameLength(got.subspan(i)) + kReplyOverhead;
    return 0;
}

}  // namespace

int UsbProtocol::handshake(const Request& request) {
    RequestFrame frame;
    const auto n = buildRequestFrame(request.command, request.data, request.time, frame);
    if (!n) return kFail;
    const auto bytes = std::span<const std::uint8_t>(frame.data(), *n);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (t_.stopRequested()) return kFail;
        const std::uint32_t timeout = kFirstAttemptMs + kAttemptGrowthMs * attempt;
        if (!t_.write(bytes, timeout)) {
            t_.pause(timeout);
            continue;
        }
        std::array<std::uint8_t, kMaxTransfer> ack;
        const auto got = t_.readTransfer(ack, timeout);
        if (got && *got >= 2 && ack[0] == kDle) {
            if (ack[1] == kAck) {
                // The enquiry gets the attempt's time-out rather than none, so that a module
                // that stops reading cannot hold the exchange for ever.
                if (t_.write(kEnquiry, timeout)) return kOk;
            } else if (ack[1] == kXoff) {
                return kXoffResult;
            } else if (ack[1] == kXon) {
                return kXonResult;
            }
        }
        t_.pause(kRetrySleepMs);
    }
    return kFail;
}

int UsbProtocol::receiveReply(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                              std::size_t& received) {
    received = 0;
    const auto deadline = t_.now() + std::chrono::milliseconds(timeoutMs);
    while (!replyComplete(buffer.first(received))) {
        if (announcedEnd(buffer.first(received)) > buffer.size()) return kFail;  // too long
        if (received == buffer.size()) return kFail;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - t_.now());
        if (left.count() <= 0) return kFail;
        const std::size_t room = std::min(kMaxTransfer, buffer.size() - received);
        const auto got = t_.readTransfer(buffer.subspan(received, room),
                                         static_cast<std::uint32_t>(left.count()));
        if (!got) {
            t_.pause(kRetrySleepMs);
            if (t_.stopRequested()) return kFail;
            continue;
        }
        received += *got;
        if (received >= 2 && buffer[0] == kDle && buffer[1] == kXoff) return kXoffResult;
        if (received >= 2 && buffer[0] == kDle && buffer[1] == kXon) return kXonResult;
    }
    return kOk;
}

int UsbProtocol::run(const Request& request, std::span<std::uint8_t> buffer, ReplyView& reply) {
    if (int r = handshake(request)) return r;
    std::size_t received = 0;
    if (int r = receiveReply(buffer, request.timeoutMs, received)) return r;
    const auto found = findReplyFrame(buffer.first(received), request.command);
    if (!found) return kFail;
    reply = *found;
    return kOk;
}

int UsbProtocol::exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count) {
    count = 0;
    std::array<std::uint8_t, kMaxShortReplyFrame> buffer;
    ReplyView reply;
    if (int r = run(request, buffer, reply)) return r;
    if (reply.payloadLength > out.size()) return kFail;
    std::copy_n(buffer.data() + reply.payloadOffset, reply.payloadLength, out.data());
    count = reply.payloadLength;
    return kOk;
}

int UsbProtocol::exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                              std::size_t& count) {
    count = 0;
    ReplyView reply;
    if (int r = run(request, buffer, reply)) return r;
    std::memmove(buffer.data(), buffer.data() + reply.payloadOffset, reply.payloadLength);
    count = reply.payloadLength;
    return kOk;
}

int UsbProtocol::waitXonXoff(std::uint32_t timeoutMs) {
    std::array<std::uint8_t, kMaxTransfer> buffer;
    const auto got = t_.readTransfer(buffer, timeoutMs);
    t_.clearStop();
    if (!got || *got < 2 || buffer[*got - 2] != kDle) return kFail;
    if (buffer[*got - 1] == kXon) return kXonResult;
    if (buffer[*got - 1] == kXoff) return kXoffResult;
    return kFail;
}

int UsbProtocol::exchangeDownload(const Request&, std::span<std::uint8_t>, std::size_t& count) {
    count = 0;
    return kFail;  // the download protocol exists on the serial link only
}

}  // namespace kova::vr31
