// The comboard's frame reader: takes one frame, or one acknowledgement byte ("0" or "1"), from a
// byte source, collecting whatever lies outside frames as stray bytes. A candidate that proves
// bad (short LEN, wrong ETX or check byte, or a line that stops in the middle of it) gives up
// only its STX: the reader looks again at the bytes after it, so a good frame that a bad one hid
// is still found. Bytes looked at but not yet used wait in the reader for its next call, which
// is why a line keeps one reader. No tracing and no I/O of its own (the caller supplies both),
// so that the fuzz target drives it alone.
//
// Not thread-safe: one reader per line, used by the one thread that reads that line.
#pragma once

#include <cstdint>
#include <vector>

#include "kova/error.h"

namespace linkhost::comboard {

// Where the reader's bytes come from: up to `length` bytes within the time-out; 1460 when
// nothing came, another code when the line failed.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual kova::ErrorCode Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
                                 std::uint32_t timeoutMs) = 0;
};

class FrameReader {
  public:
    static constexpr std::uint32_t kMaxStray = 4096;
    // What one read without waiting takes ahead of need.
    static constexpr std::uint32_t kReadAhead = 256;
    // Told once per call with the stray bytes kept (at most kMaxStray) when there were some.
    using StrayReport = void (*)(void* context, const std::uint8_t* bytes, std::uint32_t count);

    // One frame or acknowledgement byte into buffer: 0 with *received its length, or the error
    // that ended the reading with *received 0. `firstMs` bounds the wait for a frame's start,
    // `intervalMs` each wait inside it. 122 for a buffer of 0 bytes, or one too small for the
    // frame that starts (that frame stays for a call with room for it).
    kova::ErrorCode Receive(ByteSource& source, std::uint8_t* buffer, std::uint32_t size,
                            std::uint32_t* received, std::uint32_t firstMs,
                            std::uint32_t intervalMs, StrayReport report, void* context);

    // Bytes the reader holds for its next call (the line has nothing more to say about them).
    bool HasPending() const { return !m_pending.empty(); }
    void Clear() { m_pending.clear(); }

  private:
    // Up to `length` bytes: held ones first, then what the source has without waiting, else
    // what it brings within the time-out.
    kova::ErrorCode Fetch(ByteSource& source, std::uint8_t* out, std::uint32_t length,
                          std::uint32_t* got, std::uint32_t timeoutMs);
    // Puts bytes back in front of the held ones.
    void PutBack(const std::uint8_t* bytes, std::uint32_t length);

    std::vector<std::uint8_t> m_pending;  // at most a frame's bytes and one read ahead
};

}  // namespace linkhost::comboard
