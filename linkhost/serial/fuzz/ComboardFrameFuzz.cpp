// libFuzzer target of the comboard frame reader: arbitrary byte streams, handed out in pieces of
// any size, must never make it crash or touch memory beyond the caller's buffer (each buffer is
// exactly as large as announced, so AddressSanitizer sees any overrun), and every valid frame of
// the stream must come out, in order. The expected frames come from a plain scan of the whole
// stream written here, not from the reader's code.
//
// Input: byte 0 picks the piece size of the line's reads, byte 1 the buffer size of the first
// call (1 to 256; later calls have 256); the rest is the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "linkhost/serial/ComboardFrame.h"
#include "linkhost/serial/FrameReader.h"

namespace {

using linkhost::comboard::ByteSource;
using linkhost::comboard::FrameReader;
namespace err = kova::err;

class Line : public ByteSource {
  public:
    Line(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : m_data(data), m_size(size), m_piece(piece) {}
    kova::ErrorCode Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
                         std::uint32_t) override {
        std::size_t n = length < m_piece ? length : m_piece;
        if (n > m_size - m_at) n = m_size - m_at;
        if (n) std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        *got = static_cast<std::uint32_t>(n);
        return n ? err::kSuccess : err::kTimeout;
    }
    bool Done() const { return m_at == m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// The valid frames of the stream by a plain left-to-right scan: a frame where one starts,
// otherwise the next byte.
std::vector<std::vector<std::uint8_t>> ExpectedFrames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = i + 1 < size ? data[i + 1] : 0;
        bool valid =
            data[i] == 0x02 && length >= 8 && i + length <= size && data[i + length - 2] == 0x03;
        if (valid) {
            std::uint8_t x = 0;
            for (std::size_t k = i; k + 1 < i + length; ++k) x ^= data[k];
            valid = x == data[i + length - 1];
        }
        if (!valid) {
            ++i;
            continue;
        }
        frames.emplace_back(data + i, data + i + length);
        i += length;
    }
    return frames;
}

void CheckStrays(void*, const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0 || count > FrameReader::kMaxStray) std::abort();
    volatile std::uint8_t sink = bytes[count - 1];  // the whole report is readable
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = input[0] % 17 + 1;
    const std::uint32_t firstSize = static_cast<std::uint32_t>(input[1]) + 1;
    const std::uint8_t* stream = input + 2;
    const std::size_t length = size - 2;

    Line line(stream, length, piece);
    FrameReader reader;
    std::vector<std::vector<std::uint8_t>> delivered;
    std::uint32_t bufferSize = firstSize;
    // Each call takes at least one byte or ends the stream; the bound only stops a reader that
    // would spin.
    for (std::size_t calls = 0; calls < 4 * length + 8; ++calls) {
        auto buffer = std::make_unique<std::uint8_t[]>(bufferSize);
        std::uint32_t received = 12345;
        const kova::ErrorCode result =
            reader.Receive(line, buffer.get(), bufferSize, &received, 0, 0, &CheckStrays, nullptr);
        if (result == err::kSuccess) {
            if (received == 0 || received > bufferSize) std::abort();
            if (received == 1) {
                if (buffer[0] != '0' && buffer[0] != '1') std::abort();
            } else {
                if (!linkhost::comboard::IsValidFrame(buffer.get(), received)) std::abort();
                delivered.emplace_back(buffer.get(), buffer.get() + received);
            }
        } else {
            if (received != 0) std::abort();
            if (result == err::kInsufficientBuffer) {
                if (!reader.HasPending()) std::abort();  // the frame stays for the next call
            } else if (result != err::kTimeout) {
                std::abort();
            } else if (line.Done() && !reader.HasPending()) {
                break;
            }
        }
        bufferSize = 256;
    }
    if (!line.Done() || reader.HasPending()) std::abort();  // the reader stopped taking bytes
    if (delivered != ExpectedFrames(stream, length)) std::abort();
    return 0;
}
