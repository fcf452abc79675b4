// The module's side of the wire: reading command frames, enquiries and download frames from the
// line, and building replies and download answers. Written apart from the driver's own frame
// code, so that each checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kova::sim::vr31 {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t DLE = 0x10, STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06,
                              NAK = 0x15, DC1 = 0x11, DC2 = 0x12, DC3 = 0x13;

std::uint8_t xorOf(std::span<const std::uint8_t> bytes);
std::uint16_t crcXmodem(std::span<const std::uint8_t> bytes);

// DLE STX L(lo,hi) command payload DLE ETX xor, with L = payload + 1.
Bytes replyFrame(std::uint8_t command, std::span<const std::uint8_t> payload);
// The 7-byte reply header followed by data: status, error code and the two state words.
Bytes replyPayload(char status, std::uint16_t errorCode, std::uint16_t sensors,
                   std::uint16_t machineState, std::span<const std::uint8_t> data = {});
// DLE STX L(lo,hi) command data DLE ETX crc(lo,hi), with L = data + 1.
Bytes downloadFrame(std::uint8_t command, std::span<const std::uint8_t> data);

struct Incoming {
    enum Kind { Request, Enquiry, Download } kind = Request;
    std::uint8_t command = 0;
    std::array<std::uint8_t, 6> time{};  // requests: year % 100, month, day, hour, minute, second
    Bytes data;
    bool intact = true;  // checksum (requests) or CRC (downloads) right
    Bytes raw;           // the whole frame as received
};

// Splits the byte stream from the driver into messages. In download mode frames carry a CRC
// (L = n + 1), otherwise the exclusive-or checksum and the time stamp (L = n + 7). Bytes that
// start no message are skipped.
class IncomingReader {
  public:
    void setDownloadMode(bool on) { download_ = on; }
    bool downloadMode() const { return download_; }
    std::vector<Incoming> feed(std::span<const std::uint8_t> bytes);
    void clear() { buffer_.clear(); }
    std::size_t skipped() const { return skipped_; }

  private:
    Bytes buffer_;
    bool download_ = false;
    std::size_t skipped_ = 0;
};

}  // namespace kova::sim::vr31
