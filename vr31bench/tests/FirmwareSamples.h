// Firmware files for the tests, written out here from the formats' rules: S-record lines with
// their byte count and checksum, and boot images as little-endian word scripts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vr31bench::samples {

using Bytes = std::vector<std::uint8_t>;

// A line from its counted bytes as given (count, address, data), with only the checksum added:
// for records whose count or address is wrong on purpose.
inline std::string rawSRecord(char type, Bytes counted) {
    unsigned sum = 0;
    for (auto b : counted) sum += b;
    counted.push_back(static_cast<std::uint8_t>(~sum));
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line{'S', type};
    for (auto b : counted) {
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
    }
    return line;
}

// One S-record line (no line end): type, address of `addressBytes` bytes, data, checksum.
inline std::string srecord(char type, std::uint32_t address, const Bytes& data,
                           int addressBytes = 2) {
    Bytes counted{static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
    for (int i = addressBytes - 1; i >= 0; --i)
        counted.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    counted.insert(counted.end(), data.begin(), data.end());
    return rawSRecord(type, counted);
}

// The data bytes of record `index` of a sample program.
inline Bytes sampleData(std::size_t index, std::size_t size = 16) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(index * 31 + i * 7);
    return data;
}

// A header, `records` S1 records of 16 bytes from 0x1000, a count record and the end record.
inline std::vector<std::string> sampleLines(std::size_t records) {
    std::vector<std::string> lines{srecord('0', 0, {'M', 'A', 'I', 'N'})};
    for (std::size_t i = 0; i < records; ++i)
        lines.push_back(srecord('1', static_cast<std::uint32_t>(0x1000 + 16 * i), sampleData(i)));
    lines.push_back(srecord('5', static_cast<std::uint32_t>(records), {}));
    lines.push_back(srecord('9', 0x1000, {}));
    return lines;
}

inline std::string joined(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const auto& l : lines) text += l + end;
    return text;
}

inline void putWord(Bytes& out, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

inline Bytes words(std::initializer_list<std::uint32_t> list) {
    Bytes out;
    for (auto w : list) putWord(out, w);
    return out;
}

// Magic, one section load of `size` bytes, a jump-and-close; `size` need not be a multiple of 4.
inline Bytes bootImage(std::size_t size, std::uint32_t address = 0x80000000) {
    Bytes out = words({0x41504954, 0x58535901, address, static_cast<std::uint32_t>(size)});
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    while (out.size() % 4) out.push_back(0);
    putWord(out, 0x58535906);
    putWord(out, address);
    return out;
}

}  // namespace vr31bench::samples
