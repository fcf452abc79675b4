// Building, checking and naming the comboard's frames.
#include "linkhost/serial/ComboardFrame.h"

#include <cstring>

namespace linkhost::comboard {

// Channels 0 to 9 become '0' to '9', and 10 to 35 become 'a' to 'z'. Anything larger gives 0.
char ChannelChar(std::uint32_t channel) {
    if (channel <= 9) return static_cast<char>('0' + channel);
    if (channel <= 35) return static_cast<char>('a' + (channel - 10));
    return 0;
}

// Reverses ChannelChar and also accepts upper case, so 'C' and 'c' both give 12.
std::uint8_t DecodeChannel(std::uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A' + 10);
    return kNoChannel;
}

std::uint32_t BuildFrame(char channelChar, const void* payload, std::uint32_t length,
                         std::uint8_t* out, std::uint32_t outSize) {
    // A frame is rejected when the payload is empty, too long, null or larger than the output
    // buffer; 0 signals that failure.
    if (length < 1 || length > kMaxPayload || outSize < length + kOverhead || payload == nullptr)
        return 0;
    const std::uint32_t total = length + kOverhead;
    out[0] = kStx;
    // The length byte counts the whole frame, from STX to the check byte.
    out[1] = static_cast<std::uint8_t>(total);
    out[2] = static_cast<std::uint8_t>(channelChar);
    out[3] = '1';
    out[4] = '2';
    std::memcpy(out + kHeaderSize, payload, length);
    out[total - 2] = kEtx;
    std::uint8_t bcc = 0;
    // The check byte is the XOR of every byte before it, STX through ETX.
    for (std::uint32_t i = 0; i + 1 < total; ++i) bcc ^= out[i];
    out[total - 1] = bcc;
    return total;
}

bool IsValidFrame(const std::uint8_t* frame, std::uint32_t length) {
    // frame[1] must equal the length actually received, so a truncated or overlong frame fails
    // before the check byte is computed.
    if (length < kMinFrame || frame[0] != kStx || frame[1] != length) return false;
    if (frame[length - 2] != kEtx) return false;
    std::uint8_t bcc = 0;
    for (std::uint32_t i = 0; i + 1 < length; ++i) bcc ^= frame[i];
    return bcc == frame[length - 1];
}

bool IsAckFrame(const std::uint8_t* frame, std::uint32_t length) {
    // An acknowledgement is a minimal frame carrying the ack payload, or one byte longer with the
    // DLE payload before the ack.
    if (length == kMinFrame) return frame[kHeaderSize] == kAckPayload;
    if (length == kMinFrame + 1)
        return frame[kHeaderSize] == kDlePayload && frame[kHeaderSize + 1] == kAckPayload;
    return false;
}

}  // namespace linkhost::comboard
