// The comboard's frame on the PC line, as the server builds and checks it: STX, LEN (the whole
// frame's length), the channel character, "1", "2", 1 to 248 payload bytes, ETX and BCC (the XOR
// of every byte before it). Pure byte work with no I/O and no tracing, so that the frame reader
// and its fuzz target need nothing else. Not the reader (FrameReader.h).
#pragma once

#include <cstdint>

namespace linkhost::comboard {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint32_t kHeaderSize = 5;  // STX, LEN, channel, "1", "2"
inline constexpr std::uint32_t kOverhead = 7;    // header, ETX, BCC
inline constexpr std::uint32_t kMinFrame = kOverhead + 1;
inline constexpr std::uint32_t kMaxPayload = 248;
inline constexpr std::uint32_t kMaxFrame = kMaxPayload + kOverhead;
inline constexpr std::uint32_t kLastChannel = 12;  // channels 0 (control) to 12
inline constexpr std::uint8_t kNoChannel = 255;
inline constexpr std::uint8_t kAckPayload = 0x06;
inline constexpr std::uint8_t kDlePayload = 0x10;

// "0"-"9" for 0 to 9, "a"-"z" for 10 to 35; 0 for anything else (the caller reports it).
char ChannelChar(std::uint32_t channel);
// "0"-"9" give 0-9, "a"-"z" and "A"-"Z" give 10-35, anything else 255.
std::uint8_t DecodeChannel(std::uint8_t character);

// Writes the frame of `length` payload bytes on `channelChar` into `out` and returns its length;
// 0 (nothing written) when the payload is not 1 to 248 bytes or `out` holds fewer than
// length + 7 bytes.
std::uint32_t BuildFrame(char channelChar, const void* payload, std::uint32_t length,
                         std::uint8_t* out, std::uint32_t outSize);

// A well-formed frame: STX, at least 8 bytes, LEN equal to the length, ETX before the last byte
// and the last byte the XOR of all before it.
bool IsValidFrame(const std::uint8_t* frame, std::uint32_t length);

// An acknowledgement frame: 8 bytes with payload 0x06, or 9 bytes with payload 0x10 0x06.
bool IsAckFrame(const std::uint8_t* frame, std::uint32_t length);

}  // namespace linkhost::comboard
