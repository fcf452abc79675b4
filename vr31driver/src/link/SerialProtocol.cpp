// Serial exchanges: the frame is written, the acknowledgement and the reply are read as exact
// byte counts. Every input left over is purged by the next write.
#include "link/SerialProtocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "link/Transport.h"

namespace kova::vr31 {

namespace {

// Each handshake attempt waits 250 ms longer than the one before. A short exchange waits 1000,
// 1250 and 1500 ms; a long one waits 500, 750 and 1000 ms.
constexpr int kAttempts = 3;
constexpr std::uint32_t kAttemptGrowthMs = 250;
constexpr std::uint32_t kEnquiryTimeoutMs = 500;
constexpr std::uint32_t kRetrySleepMs = 100;
constexpr std::uint32_t kShortFirstAttemptMs = 1000;
constexpr std::uint32_t kLongFirstAttemptMs = 500;
constexpr std::uint32_t kLengthTimeoutMs = 500;
constexpr std::uint32_t kBodyTimeoutMs = 3000;
constexpr std::uint32_t kChecksumTimeoutMs = 500;
constexpr std::uint32_t kLongPieceTimeoutMs = 1000;
constexpr std::size_t kLongPiece = 2048;
constexpr std::uint32_t kDc2ByteTimeoutMs = 1000;
constexpr std::size_t kDc2SearchLimit = 20;
constexpr std::uint32_t kStartWriteTimeoutMs = 300;
constexpr std::uint32_t kBlockWriteTimeoutMs = 500;
constexpr std::uint32_t kAnswerBodyTimeoutMs = 500;

constexpr std::uint8_t kDownloadStart = 0x1E;
constexpr std::uint8_t kDownloadBlock = 0x1C;
constexpr std::uint8_t kDownloadEnd = 0x1D;

constexpr std::array<std::uint8_t, 2> kEnquiry{kDle, kEnq};
// The shortest reply frame: the envelope, the command byte and the 7-byte reply header. A
// reply start of DLE STX is followed by at least this much more of its frame.
constexpr std::size_t kShortestReplyFrame = kReplyOverhead + 1 + 7;

bool is(const std::uint8_t* two, std::uint8_t second) {
    return two[0] == kDle && two[1] == second;
}

}  // namespace

// Up to three attempts, with a stop request checked before each. A failed write or acknowledgement
// read retries at once. DLE ACK is followed by the enquiry DLE ENQ and gives 0. DLE DC3 gives 19
// and DLE DC1 gives 17, both at once. Any other pair, or a failed enquiry, pauses 100 ms before
// the next try.
int SerialProtocol::handshake(std::span<const std::uint8_t> frame, std::uint32_t firstTimeoutMs,
                              std::uint32_t ackTimeoutMs) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (t_.stopRequested()) return kFail;
        const std::uint32_t timeout = firstTimeoutMs + kAttemptGrowthMs * attempt;
        if (!t_.write(frame, timeout)) continue;
        // Nothing may follow an acknowledgement before our enquiry: the answer's read takes
        // all that waits, which spares the enquiry the purge of the line.
        std::uint8_t ack[2];
        // An acknowledgement time-out of 0 means the attempt's own write time-out is used.
        if (!t_.readExact(ack, ackTimeoutMs ? ackTimeoutMs : timeout, Transport::kAnyWaiting))
            continue;
        if (is(ack, kAck)) {
            if (t_.writeAfterAnswer(kEnquiry, kEnquiryTimeoutMs)) return kOk;
        } else if (is(ack, kXoff)) {
            return kXoffResult;
        } else if (is(ack, kXon)) {
            return kXonResult;
        }
        t_.pause(kRetrySleepMs);
    }
    return kFail;
}

int SerialProtocol::readReplyStart(std::uint32_t timeoutMs) {
    // Read with as much of the frame as any reply has: one read for a reply of the header only.
    // Behind DLE DC1/DC3 (or a malformed frame) those bytes may be what the module sent next:
    // they are kept for this program's next read.
    std::uint8_t start[2];
    // The extra count is the rest of the shortest reply frame, 13 bytes, beyond the two read here.
    if (!t_.readExact(start, timeoutMs, kShortestReplyFrame - sizeof start)) return kFail;
    if (is(start, kStx)) return kOk;
    if (is(start, kXoff)) return kXoffResult;
    if (is(start, kXon)) return kXonResult;
    return kFail;
}

int SerialProtocol::exchange(const Request& request, std::span<std::uint8_t> out,
                             std::size_t& count) {
    count = 0;
    RequestFrame request_frame;
    const auto n = buildRequestFrame(request.command, request.data, request.time, request_frame);
    if (!n) return kFail;
    // Only a 'Q' command waits the command time-out for its acknowledgement; every other command
    // uses the attempt time-out.
    const std::uint32_t ackTimeout = request.command == 'Q' ? request.timeoutMs : 0;
    // A non-zero handshake result (1, 17 or 19) is passed up unchanged.
    if (int r = handshake(std::span(request_frame.data(), *n), kShortFirstAttemptMs, ackTimeout))
        return r;
    if (int r = readReplyStart(request.timeoutMs)) return r;

    std::array<std::uint8_t, kMaxShortReplyFrame> frame;
    frame[0] = kDle;
    frame[1] = kStx;
    if (!t_.readExact(std::span(frame.data() + 2, 2), kLengthTimeoutMs)) return kFail;
    const std::size_t length = frameLength(frame);
    // L counts the command byte and the payload, so it must be at least 1, and L + 7 must fit in
    // 2048 bytes; that allows L up to 2041.
    if (length < 1 || length + kReplyOverhead > frame.size()) return kFail;
    // Reads L + 2 bytes: the command, L - 1 payload bytes, then DLE ETX. For L = 8 that is bytes
    // 4..13, with DLE at 12 and ETX at 13. The checksum follows at 14, giving 15 bytes = L + 7.
    if (!t_.readExact(std::span(frame.data() + 4, length + 2), kBodyTimeoutMs, 1)) return kFail;
    if (frame[4] != request.command || frame[length + 4] != kDle || frame[length + 5] != kEtx)
        return kFail;
    if (!t_.readExact(std::span(frame.data() + length + 6, 1), kChecksumTimeoutMs)) return kFail;
    // The checksum covers every byte before it, including the leading DLE STX.
    if (xorChecksum(std::span(frame.data(), length + 6)) != frame[length + 6]) return kFail;
    // A payload larger than `out` is refused rather than cut.
    if (length - 1 > out.size()) return kFail;
    std::copy_n(frame.data() + 5, length - 1, out.data());
    count = length - 1;
    return kOk;
}

int SerialProtocol::exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                                 std::size_t& count) {
    count = 0;
    RequestFrame request_frame;
    const auto n = buildRequestFrame(request.command, request.data, request.time, request_frame);
    // The buffer must at least hold the five head bytes (DLE STX L L command).
    if (!n || buffer.size() < 5) return kFail;
    if (int r = handshake(std::span(request_frame.data(), *n), kLongFirstAttemptMs, 0)) return r;
    // The reply's five head bytes come within one command time-out, however they are split.
    const auto headDeadline = t_.now() + std::chrono::milliseconds(request.timeoutMs);
    if (int r = readReplyStart(request.timeoutMs)) return r;

    buffer[0] = kDle;
    buffer[1] = kStx;
    // Rounding up keeps a fraction of a millisecond from becoming 0. A passed deadline is clamped
    // to 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(headDeadline - t_.now());
    const auto leftMs = static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0));
    if (!t_.readExact(buffer.subspan(2, 3), leftMs)) return kFail;
    const std::size_t length = frameLength(buffer);
    if (length < 1 || buffer[4] != request.command) return kFail;
    if (length + kReplyOverhead > buffer.size()) return kFail;  // does not fit: refused
    // Reads the rest in pieces of at most 2048 bytes with 1 s each, telling each read how much is
    // still to come. For L = 5000 the frame has 5007 bytes: from 5, the pieces are 2048, 2048 and
    // 906.
    for (std::size_t have = 5; have < length + kReplyOverhead;) {
        const std::size_t piece = std::min(kLongPiece, length + kReplyOverhead - have);
        const std::size_t rest = length + kReplyOverhead - have - piece;
        if (!t_.readExact(buffer.subspan(have, piece), kLongPieceTimeoutMs, rest)) return kFail;
        have += piece;
    }
    if (buffer[length + 4] != kDle || buffer[length + 5] != kEtx) return kFail;
    if (xorChecksum(buffer.first(length + 6)) != buffer[length + 6]) return kFail;
    // memmove, because the payload at offset 5 overlaps its destination at 0.
    std::memmove(buffer.data(), buffer.data() + 5, length - 1);
    count = length - 1;
    return kOk;
}

// Each of the two bytes gets the full time-out, so the wait can last up to twice timeoutMs. A
// first byte other than DLE fails at once.
int SerialProtocol::waitXonXoff(std::uint32_t timeoutMs) {
    std::uint8_t b[2];
    if (!t_.readExact(std::span(b, 1), timeoutMs) || b[0] != kDle) return kFail;
    if (!t_.readExact(std::span(b + 1, 1), timeoutMs)) return kFail;
    if (b[1] == kXon) return kXonResult;
    if (b[1] == kXoff) return kXoffResult;
    return kFail;
}

// Slides a two-byte window over the input until it reads DLE DC2. The first two bytes get
// timeoutMs and each later byte 1 s. It gives up after 21 bytes without the pair.
bool SerialProtocol::awaitDc2(std::uint32_t timeoutMs) {
    std::array<std::uint8_t, 2> last;
    if (!t_.readExact(last, timeoutMs)) return false;
    for (std::size_t read = 2; !is(last.data(), kDc2); ++read) {
        if (read > kDc2SearchLimit) return false;
        last[0] = last[1];
        if (!t_.readExact(std::span(last.data() + 1, 1), kDc2ByteTimeoutMs)) return false;
    }
    return true;
}

int SerialProtocol::exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                                     std::size_t& count) {
    count = 0;
    DownloadFrame frame;
    const auto n = buildDownloadFrame(request.command, request.data, frame);
    if (!n) return kFail;
    const auto bytes = std::span<const std::uint8_t>(frame.data(), *n);
    // A start frame is sent only after the module announces itself with DLE DC2. Block and end
    // frames are sent straight away.
    switch (request.command) {
        case kDownloadStart:
            if (!awaitDc2(request.timeoutMs) || !t_.write(bytes, kStartWriteTimeoutMs))
                return kFail;
            break;
        case kDownloadBlock:
        case kDownloadEnd:
            if (!t_.write(bytes, kBlockWriteTimeoutMs)) return kFail;
            break;
        default:
            break;  // nothing is sent; only the answer is awaited
    }
    return readDownloadAnswer(request, out, count);
}

// A bare ACK stands for success and is reported as the three bytes 's', 0, 0. Otherwise a full
// download frame with a CRC must follow.
int SerialProtocol::readDownloadAnswer(const Request& request, std::span<std::uint8_t> out,
                                       std::size_t& count) {
    std::uint8_t first;
    if (!t_.readExact(std::span(&first, 1), request.timeoutMs)) return kFail;
    if (first == kAck) {
        // After an end frame, the ACK must be followed by DLE DC2.
        if (request.command == kDownloadEnd) {
            std::uint8_t tail[2];
            if (!t_.readExact(tail, request.timeoutMs) || !is(tail, kDc2)) return kFail;
        }
        if (out.size() < 3) return kFail;
        out[0] = 's';
        out[1] = 0;
        out[2] = 0;
        count = 3;
        return kOk;
    }
    if (first != kDle) return kFail;
    DownloadFrame answer;
    answer[0] = kDle;
    if (!t_.readExact(std::span(answer.data() + 1, 3), kAnswerBodyTimeoutMs) || answer[1] != kStx)
        return kFail;
    const std::size_t length = frameLength(answer);
    // A download frame is L + 8 bytes (four head bytes, L, DLE ETX, two CRC bytes), hence the 9 -
    // 1 in the bound against 1024.
    if (length < 1 || length + kDownloadOverhead - 1 > answer.size()) return kFail;
    // Reads L + 4 bytes: the command, L - 1 data bytes, DLE ETX and the two CRC bytes.
    if (!t_.readExact(std::span(answer.data() + 4, length + 4), kAnswerBodyTimeoutMs)) return kFail;
    const std::size_t etx = length + 4;  // DLE ETX follow the command byte and the data
    if (answer[4] != request.command || answer[etx] != kDle || answer[etx + 1] != kEtx)
        return kFail;
    // The CRC covers DLE through ETX and is checked low byte first.
    const std::uint16_t crc = crc16Xmodem(std::span(answer.data(), etx + 2));
    if (answer[etx + 2] != (crc & 0xFF) || answer[etx + 3] != (crc >> 8)) return kFail;
    if (length - 1 > out.size()) return kFail;
    std::copy_n(answer.data() + 5, length - 1, out.data());
    count = length - 1;
    return kOk;
}

}  // namespace kova::vr31
