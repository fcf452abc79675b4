// Module-side framing of the banknote module protocol.
#include "kova/sim/vr31/ModuleCodec.h"

namespace kova::sim::vr31 {

// XOR of every byte, starting from 0, so an empty span gives 0. It is the one-byte check that
// closes reply frames and is verified on incoming request frames.
std::uint8_t xorOf(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    return x;
}

// Computes a CRC-16 with polynomial 0x1021, initial value 0 and no final XOR, processing bits most
// significant first; an empty span gives 0. It protects download frames in both directions.
std::uint16_t crcXmodem(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (auto b : bytes) {
        // Each byte is XORed into the top eight bits of the register before its eight
        // shift-and-reduce steps.
        crc ^= static_cast<std::uint16_t>(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

namespace {
// Two bytes, low byte first (lengths, codes and state words alike).
void putLength(Bytes& out, std::size_t value) {
    // Only the low 16 bits of value are written.
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}
}  // namespace

// Lays out a reply as DLE STX, a length equal to the payload size plus one for the command byte,
// the command, the payload, DLE ETX, then one XOR byte. An empty payload therefore gives 8 bytes
// with length 01 00.
Bytes replyFrame(std::uint8_t command, std::span<const std::uint8_t> payload) {
    Bytes out{DLE, STX};
    putLength(out, payload.size() + 1);
    out.push_back(command);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(DLE);
    out.push_back(ETX);
    // The XOR is taken over everything pushed so far, so it covers DLE STX, the length and the
    // trailing DLE ETX as well.
    out.push_back(xorOf(out));
    return out;
}

// The payload starts with a seven-byte prefix, which the reserve accounts for: one status
// character, then errorCode, sensors and machineState, each low byte first. The data bytes follow.
Bytes replyPayload(char status, std::uint16_t errorCode, std::uint16_t sensors,
                   std::uint16_t machineState, std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(7 + data.size());
    out.push_back(static_cast<std::uint8_t>(status));
    putLength(out, errorCode);
    putLength(out, sensors);
    putLength(out, machineState);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Uses the same framing as replyFrame, but a two-byte CRC over everything up to and including DLE
// ETX replaces the XOR byte, low byte first. The frame is therefore length + 8 bytes long.
Bytes downloadFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    Bytes out{DLE, STX};
    putLength(out, data.size() + 1);
    out.push_back(command);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(DLE);
    out.push_back(ETX);
    const std::uint16_t crc = crcXmodem(out);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

// Appends the bytes to buffer_ and scans for DLE ENQ enquiries and DLE STX frames. A byte that
// cannot start either is counted in skipped_ and passed over, so the scan resynchronises one byte
// at a time. Frames whose trailer or check fails are still returned, with intact false.
std::vector<Incoming> IncomingReader::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<Incoming> out;
    std::size_t pos = 0;
    const auto skip = [&] {
        ++pos;
        ++skipped_;
    };
    while (pos < buffer_.size()) {
        const std::size_t left = buffer_.size() - pos;
        const std::uint8_t* p = buffer_.data() + pos;
        if (p[0] != DLE) {
            skip();
            continue;
        }
        // A DLE as the last buffered byte may begin a frame, so it is kept for the next feed.
        if (left < 2) break;
        if (p[1] == ENQ) {
            Incoming in;
            in.kind = Incoming::Enquiry;
            in.raw = {DLE, ENQ};
            out.push_back(std::move(in));
            pos += 2;
            continue;
        }
        if (p[1] != STX) {
            skip();
            continue;
        }
        if (left < 4) break;
        const std::size_t length = p[2] | (p[3] << 8);
        // A request frame is header 4 + length + DLE ETX 2 + XOR 1, which is length + 7; a
        // download frame carries two CRC bytes instead, giving length + 8. For example, a request
        // with length 7 occupies 14 bytes.
        const std::size_t total = download_ ? length + 8 : length + 7;
        // A request body must hold the command plus six time bytes, and a download body only the
        // command. A shorter length skips just the DLE, so a real frame starting inside it is
        // still found.
        const std::size_t minimum = download_ ? 1 : 7;
        if (length < minimum) {
            skip();
            continue;
        }
        // The frame is incomplete, so the scan stops and the erase below keeps it from pos onward
        // for the next call.
        if (left < total) break;
        Incoming in;
        in.kind = download_ ? Incoming::Download : Incoming::Request;
        in.command = p[4];
        in.raw.assign(p, p + total);
        // The trailing DLE sits right after the 4 header bytes and the length bytes.
        const std::size_t etx = length + 4;
        if (download_) {
            in.data.assign(p + 5, p + etx);
            const std::uint16_t crc = crcXmodem(std::span(p, etx + 2));
            in.intact = p[etx] == DLE && p[etx + 1] == ETX && p[etx + 2] == (crc & 0xFF) &&
                        p[etx + 3] == (crc >> 8);
        } else {
            // The six bytes after the command are the time field; what remains up to the DLE is
            // data.
            std::copy(p + 5, p + 11, in.time.begin());
            in.data.assign(p + 11, p + etx);
            in.intact =
                p[etx] == DLE && p[etx + 1] == ETX && xorOf(std::span(p, etx + 2)) == p[etx + 2];
        }
        out.push_back(std::move(in));
        pos += total;
    }
    // Drops only what was consumed or skipped. Any partial frame starting at pos stays buffered.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

}  // namespace kova::sim::vr31
