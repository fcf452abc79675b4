// The server options that the serial channels read: whether the worker's reads of unasked data
// wait for the inter-chunk pause, and the read interval reported in a port's default
// configuration. Process-wide; the server fills them at start, the defaults stand until then.
#pragma once

#include <atomic>
#include <cstdint>

namespace linkhost {

struct SerialOptions {
    std::atomic<std::uint32_t> waitForReadTimeout{1};
    std::atomic<std::uint32_t> readIntervalTimeout{100};
};

SerialOptions& GetSerialOptions();

}  // namespace linkhost
