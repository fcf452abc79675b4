// The module's wire formats: command frames with their exclusive-or checksum, reply envelopes,
// and the download frames with CRC-16/XMODEM. Pure byte work; nothing here touches a link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kova::vr31 {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kXon = 0x11;  // DC1
inline constexpr std::uint8_t kDc2 = 0x12;
inline constexpr std::uint8_t kXoff = 0x13;  // DC3

// Link results, passed up unchanged as command results.
inline constexpr int kOk = 0;
inline constexpr int kFail = 1;
inline constexpr int kXonResult = 17;
inline constexpr int kXoffResult = 19;

inline constexpr std::size_t kMaxRequestData = 241;
inline constexpr std::size_t kRequestOverhead = 14;  // DLE STX L L cmd 6xtime DLE ETX sum
inline constexpr std::size_t kMaxRequestFrame = kMaxRequestData + kRequestOverhead;  // 255
inline constexpr std::size_t kReplyOverhead = 7;  // frame bytes beyond L: DLE STX L L DLE ETX sum
inline constexpr std::size_t kMaxShortReplyFrame = 2048;
inline constexpr std::size_t kMaxDownloadFrame = 1024;
inline constexpr std::size_t kDownloadOverhead = 9;  // DLE STX L L cmd DLE ETX crc crc
inline constexpr std::size_t kMaxDownloadData = kMaxDownloadFrame - kDownloadOverhead;

// The exclusive-or of every byte.
std::uint8_t xorChecksum(std::span<const std::uint8_t> bytes);

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final exclusive-or.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes);

// Local date and time of sending, each as one plain byte (year modulo 100).
struct FrameTime {
    std::uint8_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    static FrameTime now();
};

using RequestFrame = std::array<std::uint8_t, kMaxRequestFrame>;

// Builds the command frame into `out` and returns its length (data.size() + 14), or nullopt
// when the data exceed 241 bytes.
std::optional<std::size_t> buildRequestFrame(std::uint8_t command,
                                             std::span<const std::uint8_t> data,
                                             const FrameTime& time, RequestFrame& out);

using DownloadFrame = std::array<std::uint8_t, kMaxDownloadFrame>;

// Builds a download frame (length n + 1, CRC over DLE..ETX, low byte first) and returns its
// length (data.size() + 9), or nullopt when it would exceed 1024 bytes.
std::optional<std::size_t> buildDownloadFrame(std::uint8_t command,
                                              std::span<const std::uint8_t> data,
                                              DownloadFrame& out);

// Where a reply's payload lies inside a received buffer.
struct ReplyView {
    std::size_t payloadOffset = 0;
    std::size_t payloadLength = 0;  // L - 1
};

// Checks a complete reply frame accumulated from transfers: DLE STX searched from the start
// (before the last three bytes), then exactly L + 7 bytes from there to the end, the command
// echo, DLE ETX and the checksum. nullopt when any of it does not hold.
std::optional<ReplyView> findReplyFrame(std::span<const std::uint8_t> received,
                                        std::uint8_t command);

// The length field of a frame whose first four bytes are DLE STX Llo Lhi.
inline std::size_t frameLength(std::span<const std::uint8_t> head) {
    return static_cast<std::size_t>(head[2]) | (static_cast<std::size_t>(head[3]) << 8);
}

}  // namespace kova::vr31
