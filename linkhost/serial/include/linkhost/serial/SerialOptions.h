// The server options that the serial channels read: whether the worker's reads of unasked data
// wait for the inter-chunk pause, the read interval reported in a port's default configuration,
// and the spacing of comboard frames. Process-wide; the server fills them at start, the defaults
// stand until then.
#pragma once

#include <atomic>
#include <cstdint>

namespace linkhost {

struct SerialOptions {
    std::atomic<std::uint32_t> waitForReadTimeout{1};
    std::atomic<std::uint32_t> readIntervalTimeout{100};
    // Milliseconds kept between two frames to a comboard (at most 1000; each board limits it
    // further by its kind).
    std::atomic<std::uint32_t> boardIntervalTime{0};
};

SerialOptions& GetSerialOptions();

}  // namespace linkhost
