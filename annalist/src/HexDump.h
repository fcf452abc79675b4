// The hex dump of binary records: lines of 16 bytes, each exactly 83 bytes long, with the
// offset, the byte values and the printable characters. The log viewer reads this format back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace annalist {

inline constexpr std::size_t kHexDumpLineLength = 83;
inline constexpr std::size_t kHexDumpBytesPerLine = 16;

// The dump of `bytes`: 83 bytes per started line of 16, each ending in CR LF.
std::string hexDump(std::span<const std::uint8_t> bytes, int codePage);

// The size of hexDump(bytes) for `count` bytes.
constexpr std::size_t hexDumpSize(std::size_t count) {
    return (count + kHexDumpBytesPerLine - 1) / kHexDumpBytesPerLine * kHexDumpLineLength;
}

// Whether `byte` is a printable single-byte character of `codePage` (shown as itself).
bool isPrintableByte(std::uint8_t byte, int codePage);

}  // namespace annalist
