// Frames as the simulated board writes and reads them.
#include "BoardFrames.h"

namespace kova::sim::board {

namespace {
constexpr std::uint8_t STX = 2, ETX = 3;
}

// Channels 10 to 35 map to 'a' to 'z', so channel 12 becomes 'c'.
char channelCharacter(int channel) {
    if (channel >= 0 && channel < 10) return static_cast<char>('0' + channel);
    return static_cast<char>('a' + channel - 10);
}

int channelNumber(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper and lower case letters give the same number, so both 'C' and 'c' read as 12.
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

std::vector<std::uint8_t> frame(int channel, const std::vector<std::uint8_t>& payload) {
    // Seven bytes of framing surround the payload: STX, LEN, channel, '1', '2', ETX and BCC. LEN
    // counts the whole frame, so a 3-byte payload gives 10.
    std::vector<std::uint8_t> f(payload.size() + 7);
    f[0] = STX;
    f[1] = static_cast<std::uint8_t>(payload.size() + 7);
    f[2] = static_cast<std::uint8_t>(channelCharacter(channel));
    f[3] = '1';
    f[4] = '2';
    for (std::size_t i = 0; i < payload.size(); ++i) f[5 + i] = payload[i];
    f[f.size() - 2] = ETX;
    std::uint8_t x = 0;
    // BCC is the XOR of every byte before it, STX and ETX included.
    for (std::size_t i = 0; i + 1 < f.size(); ++i) x = static_cast<std::uint8_t>(x ^ f[i]);
    f.back() = x;
    return f;
}

// A frame at the front of held_, or nothing yet; drops what cannot be one.
std::optional<Parser::Frame> Parser::take() {
    for (;;) {
        // Each byte before an STX is discarded and counted as bad.
        while (!held_.empty() && held_[0] != STX) {
            held_.erase(held_.begin());
            ++bad_;
        }
        if (held_.size() < 2) return std::nullopt;
        const std::size_t len = held_[1];
        // A LEN below 8 is rejected, so a frame with an empty payload (LEN 7) counts as bad.
        bool good = len >= 8;
        if (good && held_.size() < len) return std::nullopt;
        if (good) {
            std::uint8_t x = 0;
            for (std::size_t i = 0; i + 1 < len; ++i) x = static_cast<std::uint8_t>(x ^ held_[i]);
            good = held_[len - 2] == ETX && x == held_[len - 1] && channelNumber(held_[2]) >= 0;
        }
        if (!good) {
            // Only the STX is dropped, so a real frame that starts inside the rejected bytes is
            // still found on the next pass.
            held_.erase(held_.begin());
            ++bad_;
            continue;
        }
        // The '1' and '2' bytes at offsets 3 and 4 are not checked.
        Frame f{channelNumber(held_[2]), {held_.begin() + 5, held_.begin() + len - 2}};
        held_.erase(held_.begin(), held_.begin() + len);
        return f;
    }
}

std::vector<Parser::Frame> Parser::feed(const std::uint8_t* data, std::size_t n) {
    // Bytes of an incomplete frame stay in held_ until later calls complete it.
    held_.insert(held_.end(), data, data + n);
    std::vector<Frame> out;
    while (auto f = take()) out.push_back(std::move(*f));
    return out;
}

}  // namespace kova::sim::board
