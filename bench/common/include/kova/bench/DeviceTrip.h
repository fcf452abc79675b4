// One write-then-read trip through a device object's request calls (Write, then Read until as
// many bytes came back), the unit the device benchmarks time. Any device type with those calls.
// For benchmark programs only.
#pragma once

#include <cstdint>

namespace kova::bench {

inline constexpr std::uint32_t kTripWriteTimeoutMs = 10000;

// False as soon as a call fails.
template <class Device, class Requester>
bool writeThenRead(Device* device, Requester* who, const unsigned char* out, unsigned char* in,
                   std::uint32_t length, std::uint32_t readTimeoutMs) {
    std::uint32_t n = 0;
    if (device->Write(who, out, length, &n, kTripWriteTimeoutMs, 0, nullptr) != 0) return false;
    for (std::uint32_t got = 0; got < length; got += n)
        if (device->Read(who, in + got, length - got, &n, readTimeoutMs, 0) != 0) return false;
    return true;
}

}  // namespace kova::bench
