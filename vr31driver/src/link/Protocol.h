// The exchanges of the module protocol over one transport: the short exchange, the long one,
// the wait for an unasked XON/XOFF and the download exchange. Two implementations follow the two
// ways the module talks: a byte stream (serial line) and bulk transfers (USB).
// Not thread-safe on its own: the owning port holds its exchange mutex around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/Frame.h"

namespace kova::vr31 {

class Transport;

struct Request {
    std::uint8_t command = 0;
    std::span<const std::uint8_t> data;
    std::uint32_t timeoutMs = 0;  // the command time-out
    FrameTime time;               // stamped into command frames
};

class Protocol {
  public:
    virtual ~Protocol() = default;
    // One command with a reply frame of at most 2048 bytes; the payload goes to `out` (a reply
    // that does not fit is refused) and its length to `count`. Returns 0, 1, 17 or 19.
    virtual int exchange(const Request& request, std::span<std::uint8_t> out,
                         std::size_t& count) = 0;
    // One command whose reply may be long. The whole frame is received into `buffer` (refused
    // when it does not fit), then the payload is moved to its start; `count` is its length.
    virtual int exchangeLong(const Request& request, std::span<std::uint8_t> buffer,
                             std::size_t& count) = 0;
    // Waits for DLE DC1 (17) or DLE DC3 (19) sent unasked; 1 for anything else or a time-out.
    virtual int waitXonXoff(std::uint32_t timeoutMs) = 0;
    // One frame of the firmware download protocol; the answer goes to `out`.
    virtual int exchangeDownload(const Request& request, std::span<std::uint8_t> out,
                                 std::size_t& count) = 0;
};

}  // namespace kova::vr31
