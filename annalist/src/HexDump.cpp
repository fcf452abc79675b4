// Hex dump lines: "%0.8Xh:  " + 16 columns ("- " after the eighth) + 3 spaces + characters.
#include "HexDump.h"

#include "kova/text.h"

namespace annalist {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kHex[(value >> shift) & 0xF]);
}

void appendLine(std::string& out, std::size_t offset, std::span<const std::uint8_t> line,
                int codePage) {
    appendHex(out, static_cast<std::uint32_t>(offset), 8);
    out += "h:  ";
    for (std::size_t col = 0; col < kHexDumpBytesPerLine; ++col) {
        if (col < line.size()) {
            appendHex(out, line[col], 2);
            out.push_back(' ');
        } else {
            out += "   ";
        }
        // The separator stays only when the line goes on past the eighth byte.
        if (col == 7) out += line.size() > 8 ? "- " : "  ";
    }
    out += "   ";
    for (std::size_t col = 0; col < kHexDumpBytesPerLine; ++col) {
        if (col >= line.size())
            out.push_back(' ');
        else
            out.push_back(isPrintableByte(line[col], codePage) ? static_cast<char>(line[col])
                                                               : '.');
    }
    out += "\r\n";
}

}  // namespace

bool isPrintableByte(std::uint8_t byte, int codePage) {
    if (byte >= 0x20 && byte <= 0x7E) return true;
    // Western European text has printable single-byte letters above 0xA0; in UTF-8 and GBK every
    // byte above 0x7F belongs to a multi-byte character and is shown as '.'.
    return codePage == kova::text::kCodePageWestern && byte >= 0xA0;
}

std::string hexDump(std::span<const std::uint8_t> bytes, int codePage) {
    std::string out;
    out.reserve(hexDumpSize(bytes.size()));
    for (std::size_t offset = 0; offset < bytes.size(); offset += kHexDumpBytesPerLine)
        appendLine(out, offset,
                   bytes.subspan(offset, std::min(kHexDumpBytesPerLine, bytes.size() - offset)),
                   codePage);
    return out;
}

}  // namespace annalist
