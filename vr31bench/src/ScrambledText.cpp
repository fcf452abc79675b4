// The scrambled image form and its inverse.
#include "vr31bench/ScrambledText.h"

namespace vr31bench {
namespace {

// These masks mark the payload bits of each byte in a group. After the key is removed, the
// remaining bits must equal kScrambleMarker.
constexpr std::uint8_t kFreeBits[3] = {0x3F, 0x1F, 0x1F};  // the bits that carry data

}  // namespace

std::vector<std::uint8_t> scramble(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(scrambledSize(data.size()));
    // Each pair a, b becomes three bytes: a's top six bits, then a's low two bits with b's top
    // three, then b's low five. Marker bits are ORed into each byte and the result is XORed with
    // kScrambleKey.
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const bool odd = i + 1 == data.size();
        const std::uint8_t a = data[i];
        // With an odd length, the last group pads b with 0 and leaves the marker out of its third
        // byte.
        const std::uint8_t b = odd ? 0 : data[i + 1];
        const std::uint8_t group[3] = {
            static_cast<std::uint8_t>((a >> 2) | kScrambleMarker[0]),
            static_cast<std::uint8_t>(((a & 0x03) << 3) | (b >> 5) | kScrambleMarker[1]),
            static_cast<std::uint8_t>((b & 0x1F) | (odd ? 0 : kScrambleMarker[2]))};
        for (int k = 0; k < 3; ++k)
            out.push_back(static_cast<std::uint8_t>(group[k] ^ kScrambleKey[k]));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unscramble(std::span<const std::uint8_t> coded) {
    // Only whole groups of three are accepted.
    if (coded.size() % 3 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(coded.size() / 3 * 2);
    for (std::size_t i = 0; i < coded.size(); i += 3) {
        std::uint8_t g[3];
        for (int k = 0; k < 3; ++k)
            g[k] = static_cast<std::uint8_t>(coded[i + k] ^ kScrambleKey[k]);
        if ((g[0] & ~kFreeBits[0]) != kScrambleMarker[0] ||
            (g[1] & ~kFreeBits[1]) != kScrambleMarker[1])
            return std::nullopt;
        const bool last = i + 3 == coded.size();
        // The code treats a group as holding one byte when byte 2 is zero and byte 1 has no bits
        // from b. Such a group is allowed only as the last one.
        const bool odd = g[2] == 0 && (g[1] & 0x07) == 0;
        if (!odd && (g[2] & ~kFreeBits[2]) != kScrambleMarker[2]) return std::nullopt;
        if (odd && !last) return std::nullopt;
        // a comes back from the six bits of byte 0 and two bits of byte 1. b comes from the other
        // three bits of byte 1 and the five of byte 2.
        out.push_back(static_cast<std::uint8_t>(((g[0] & 0x3F) << 2) | ((g[1] >> 3) & 0x03)));
        if (!odd) out.push_back(static_cast<std::uint8_t>(((g[1] & 0x07) << 5) | (g[2] & 0x1F)));
    }
    return out;
}

}  // namespace vr31bench
