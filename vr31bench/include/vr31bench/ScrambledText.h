// The scrambled form of the image .txt files written at access levels 2 and below: a reversible
// coding of the tool's own, so the files are not read as plain images by accident. Every two
// bytes a, b become three: a's upper six bits, a's lower two bits with b's upper three, and b's
// lower five; each output byte carries a fixed marker in its unused upper bits and is combined
// (exclusive or) with a fixed key byte per position in its group of three. An odd last byte is
// coded with a zero partner and the marker of the group's last byte cleared, which is how the
// reader tells the length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vr31bench {

// The markers (upper bits of each output byte before combining) and the key bytes.
inline constexpr std::uint8_t kScrambleMarker[3] = {0x80, 0x60, 0xA0};
inline constexpr std::uint8_t kScrambleKey[3] = {0x3A, 0xC5, 0x5C};

// Output size for `size` input bytes: 3 per started pair.
constexpr std::size_t scrambledSize(std::size_t size) {
    return (size + 1) / 2 * 3;
}

std::vector<std::uint8_t> scramble(std::span<const std::uint8_t> data);

// The inverse; nothing when `coded` is not in the scrambled form (length not a multiple of
// three, a marker wrong, or an odd-length group that is not the last).
std::optional<std::vector<std::uint8_t>> unscramble(std::span<const std::uint8_t> coded);

}  // namespace vr31bench
