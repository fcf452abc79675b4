// The comboard frame reader: hunt for STX (or an acknowledgement byte), then LEN, then the rest
// of the frame, then the check; a bad candidate gives up its first byte and is looked at again.
#include "linkhost/serial/FrameReader.h"

#include <algorithm>

#include "linkhost/serial/ComboardFrame.h"

namespace linkhost::comboard {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

// Stray bytes of one call: the first kMaxStray are kept for the report.
class Strays {
  public:
    void Add(std::uint8_t byte) {
        if (m_bytes.size() < FrameReader::kMaxStray) m_bytes.push_back(byte);
    }
    bool Empty() const { return m_bytes.empty(); }
    void Report(FrameReader::StrayReport report, void* context) const {
        if (report && !m_bytes.empty())
            report(context, m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
    }

  private:
    std::vector<std::uint8_t> m_bytes;
};

bool IsAckByte(std::uint8_t byte) {
    return byte == '0' || byte == '1';
}

}  // namespace

ErrorCode FrameReader::Fetch(ByteSource& source, std::uint8_t* out, std::uint32_t length,
                             std::uint32_t* got, std::uint32_t timeoutMs) {
    *got = 0;
    if (!m_pending.empty()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, m_pending.size()));
        std::copy_n(m_pending.begin(), n, out);
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        *got = n;
        return err::kSuccess;
    }
    // What the line holds already comes in one read without waiting (a frame, the
    // acknowledgement before it, the next frame); it waits here for the coming reads.
    std::uint8_t ahead[kReadAhead];
    std::uint32_t taken = 0;
    if (source.Read(ahead, kReadAhead, &taken, 0) == err::kSuccess && taken != 0) {
        m_pending.assign(ahead, ahead + taken);
        return Fetch(source, out, length, got, timeoutMs);
    }
    const ErrorCode result = source.Read(out, length, got, timeoutMs);
    if (result == err::kSuccess && *got == 0) return err::kTimeout;
    if (result != err::kSuccess) *got = 0;
    return result;
}

void FrameReader::PutBack(const std::uint8_t* bytes, std::uint32_t length) {
    m_pending.insert(m_pending.begin(), bytes, bytes + length);
}

ErrorCode FrameReader::Receive(ByteSource& source, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t* received, std::uint32_t firstMs,
                               std::uint32_t intervalMs, StrayReport report, void* context) {
    *received = 0;
    if (size == 0) return err::kInsufficientBuffer;
    Strays strays;
    // A candidate frame: the held bytes buffer[0..held).
    std::uint8_t candidate[kMaxFrame];
    std::uint32_t held = 0;
    ErrorCode result = err::kSuccess;
    // The candidate was not a frame: its STX is stray, the rest is looked at again.
    const auto reject = [&] {
        strays.Add(candidate[0]);
        PutBack(candidate + 1, held - 1);
        held = 0;
    };

    for (;;) {
        std::uint32_t got = 0;
        if (held == 0) {
            std::uint8_t byte = 0;
            result = Fetch(source, &byte, 1, &got, firstMs);
            if (result != err::kSuccess) break;
            if (byte == kStx) {
                candidate[held++] = byte;
            } else if (IsAckByte(byte) && strays.Empty()) {
                buffer[0] = byte;
                *received = 1;
                break;
            } else {
                strays.Add(byte);
            }
            continue;
        }
        if (held == 1) {
            result = Fetch(source, candidate + 1, 1, &got, intervalMs);
        } else {
            const std::uint32_t length = candidate[1];
            if (length < kMinFrame) {
                reject();
                continue;
            }
            if (length > size) {
                // Kept whole for a caller with room for it; nothing is lost.
                PutBack(candidate, held);
                result = err::kInsufficientBuffer;
                break;
            }
            if (held == length) {
                if (IsValidFrame(candidate, length)) {
                    std::copy_n(candidate, length, buffer);
                    *received = length;
                    break;
                }
                reject();
                continue;
            }
            result = Fetch(source, candidate + held, length - held, &got, intervalMs);
        }
        if (result == err::kTimeout) {
            // The line stopped inside the candidate: it was no frame.
            reject();
            continue;
        }
        if (result != err::kSuccess) {
            // The line failed: what is held can never be completed.
            for (std::uint32_t i = 0; i < held; ++i) strays.Add(candidate[i]);
            for (const std::uint8_t byte : m_pending) strays.Add(byte);
            m_pending.clear();
            break;
        }
        held += got;
    }
    strays.Report(report, context);
    return result;
}

}  // namespace linkhost::comboard
