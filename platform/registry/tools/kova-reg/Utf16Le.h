// The UTF-16LE form of registry strings that .reg files carry in hex(1), hex(2) and hex(7) data.
// Lossless both ways: bytes that are not valid UTF-8 travel as the unpaired surrogates
// U+DC80..U+DCFF and come back as the same bytes, so any stored value survives export and import.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kova::regtool {

std::vector<std::uint8_t> toUtf16Le(std::span<const std::uint8_t> utf8);
std::vector<std::uint8_t> fromUtf16Le(std::span<const std::uint8_t> utf16le);

// Whether `bytes` is valid UTF-8 throughout (no byte would travel as a stray byte).
bool isValidUtf8(std::span<const std::uint8_t> bytes);

}  // namespace kova::regtool
