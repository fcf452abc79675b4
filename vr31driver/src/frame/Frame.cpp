// Command, reply and download frames of the module protocol.
#include "frame/Frame.h"

#include <algorithm>
#include <ctime>

namespace kova::vr31 {

// XOR of every byte; an empty span gives 0.
std::uint8_t xorChecksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum ^= b;
    return sum;
}

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first and no final XOR, as
// in the XMODEM variant.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

FrameTime FrameTime::now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r is the POSIX re-entrant form, which fills the local tm instead of shared
    // storage.
    localtime_r(&t, &tm);
    FrameTime ft;
    // tm_year counts from 1900, so % 100 keeps the last two digits of the year. tm_mon starts at
    // 0, hence the + 1.
    ft.year = static_cast<std::uint8_t>(tm.tm_year % 100);
    ft.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    ft.day = static_cast<std::uint8_t>(tm.tm_mday);
    ft.hour = static_cast<std::uint8_t>(tm.tm_hour);
    ft.minute = static_cast<std::uint8_t>(tm.tm_min);
    ft.second = static_cast<std::uint8_t>(tm.tm_sec);
    return ft;
}

std::optional<std::size_t> buildRequestFrame(std::uint8_t command,
                                             std::span<const std::uint8_t> data,
                                             const FrameTime& time, RequestFrame& out) {
    // Oversized data is refused before anything is written to out.
    if (data.size() > kMaxRequestData) return std::nullopt;
    // The length field counts the command byte, the six time bytes and the data, and is sent low
    // byte first.
    const std::size_t length = data.size() + 7;
    std::size_t i = 0;
    out[i++] = kDle;
    out[i++] = kStx;
    out[i++] = static_cast<std::uint8_t>(length & 0xFF);
    out[i++] = static_cast<std::uint8_t>(length >> 8);
    out[i++] = command;
    for (std::uint8_t b : {time.year, time.month, time.day, time.hour, time.minute, time.second})
        out[i++] = b;
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    i += data.size();
    out[i++] = kDle;
    out[i++] = kEtx;
    // The checksum covers every byte before it, from DLE STX through DLE ETX. With 2 data bytes
    // the length is 9, the checksum sits at index 15 and the call returns 16.
    out[i] = xorChecksum(std::span(out.data(), i));
    return i + 1;
}

std::optional<std::size_t> buildDownloadFrame(std::uint8_t command,
                                              std::span<const std::uint8_t> data,
                                              DownloadFrame& out) {
    if (data.size() > kMaxDownloadData) return std::nullopt;
    // Download frames carry no time, so the length counts only the command byte and the data.
    const std::size_t length = data.size() + 1;
    std::size_t i = 0;
    out[i++] = kDle;
    out[i++] = kStx;
    out[i++] = static_cast<std::uint8_t>(length & 0xFF);
    out[i++] = static_cast<std::uint8_t>(length >> 8);
    out[i++] = command;
    std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    i += data.size();
    out[i++] = kDle;
    out[i++] = kEtx;
    // The CRC covers DLE STX through DLE ETX and is appended low byte first, so 2 data bytes give
    // an 11-byte frame.
    const std::uint16_t crc = crc16Xmodem(std::span(out.data(), i));
    out[i++] = static_cast<std::uint8_t>(crc & 0xFF);
    out[i++] = static_cast<std::uint8_t>(crc >> 8);
    return i;
}

std::optional<ReplyView> findReplyFrame(std::span<const std::uint8_t> received,
                                        std::uint8_t command) {
    if (received.size() <= 3) return std::nullopt;
    std::size_t start = 0;
    // Bytes before the first DLE STX are skipped, as long as at least four bytes remain from the
    // candidate start.
    while (start + 3 < received.size() && !(received[start] == kDle && received[start + 1] == kStx))
        ++start;
    if (start + 3 >= received.size()) return std::nullopt;
    const auto frame = received.subspan(start);
    if (frame.size() < 5) return std::nullopt;
    const std::size_t length = frameLength(frame);
    // The frame must end exactly at the end of the received bytes, so extra trailing bytes reject
    // it, as does a zero length.
    if (length < 1 || frame.size() != length + kReplyOverhead) return std::nullopt;
    // The reply must echo the command byte that was sent.
    if (frame[4] != command) return std::nullopt;
    if (frame[length + 4] != kDle || frame[length + 5] != kEtx) return std::nullopt;
    if (xorChecksum(frame.first(length + 6)) != frame[length + 6]) return std::nullopt;
    // The offset is relative to received and points past DLE, STX, the two length bytes and the
    // command. The size leaves out the command byte, so 3 leading bytes with length 4 give data at
    // offset 8, 3 bytes long.
    return ReplyView{start + 5, length - 1};
}

}  // namespace kova::vr31
