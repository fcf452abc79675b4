// Writing and parsing .reg text: quoting of names and strings, dword:, hex: and hex(n): data with
// continuation lines, and the UTF-16LE form of string types in hex(1), hex(2) and hex(7).
#include "RegFile.h"

#include <cstdio>

#include "Utf16Le.h"
#include "ValueText.h"

namespace kova::regtool {

using namespace kova::registry;

namespace {

// Past this column a hex list continues on the next line, as regedit wraps it.
constexpr std::size_t kWrapColumn = 76;

// Escapes only backslash and double quote by putting a backslash before them, so a"b\c is written
// as "a\"b\\c"; readQuoted undoes exactly this, since it takes any escaped character literally.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A REG_SZ that a quoted string can carry: one final NUL, no other, no line breaks, valid UTF-8.
bool fitsQuotedString(std::span<const std::uint8_t> data) {
    // The data must end in a NUL. Anything else, such as empty data or a string with an embedded
    // NUL, falls through to the hex(n): form in formatValueLine.
    if (data.empty() || data.back() != 0) return false;
    // The text to quote excludes the final NUL.
    const auto text = data.first(data.size() - 1);
    for (std::uint8_t b : text)
        if (b == 0 || b == '\r' || b == '\n') return false;
    // Invalid UTF-8 is left to the hex(n): form, whose UTF-16LE conversion carries stray bytes
    // losslessly.
    return isValidUtf8(text);
}

// Builds the hex list: the prefix ("name"=hex:) starts the first line, bytes are two lowercase
// digits joined by commas, and no comma follows the last byte. With no bytes the result is the
// prefix and a newline, for example @=hex:, which readHexList reads back as empty data.
std::string hexList(std::string prefix, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    std::string line = std::move(prefix);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High nibble first, so 0xA5 becomes "a5".
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 15];
        if (i + 1 < bytes.size()) {
            line += ',';
            // The wrap check comes only after a comma, so every continued line ends in ",\". When
            // parseRegFile drops the backslash and joins the lines, the list stays unbroken. A
            // continuation starts with two spaces, which trim removes again.
            if (line.size() >= kWrapColumn) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    return out + line + "\n";
}

// These are the types whose hex(n): data is written as UTF-16LE and converted back on import.
bool isStringType(ValueType type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

// Tries the forms in a fixed order: a quoted string for a REG_SZ that fitsQuotedString, dword: for
// four-byte REG_DWORD data, hex: for REG_BINARY, and otherwise hex(n): with the type number.
std::string formatValueLine(std::string_view name, ValueType type,
                            std::span<const std::uint8_t> data) {
    std::string head = name.empty() ? std::string("@") : quote(name);
    head += '=';
    if (type == REG_SZ && fitsQuotedString(data))
        return head +
               quote(
                   std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1)) +
               "\n";
    // Data of any size other than 4 bytes falls through to hex(n):. The bytes are read
    // little-endian, so 78 56 34 12 is written as dword:12345678.
    if (type == REG_DWORD && data.size() == 4) {
        char buf[24];
        std::snprintf(
            buf, sizeof buf, "dword:%08x",
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24);
        return head + buf + "\n";
    }
    if (type == REG_BINARY) return hexList(head + "hex:", data);
    char tag[24];
    // The type number is written in lowercase hex, so 7 gives hex(7): and 11 gives hex(b):,
    // matching what parseData reads back with parseHex32.
    std::snprintf(tag, sizeof tag, "hex(%x):", type);
    // String types are written as UTF-16LE and every other type as its raw bytes.
    return isStringType(type) ? hexList(head + tag, toUtf16Le(data)) : hexList(head + tag, data);
}

namespace {

// Also strips a trailing '\r', so files with CRLF line ends read the same as files with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a quoted string at the start of `s` (which starts with '"'); advances `s` past it.
std::optional<std::string> readQuoted(std::string_view& s) {
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // A backslash takes the next character literally. A backslash that is the last character
        // is kept as is, and the string then has no closing quote.
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '"') {
            // Leaves `s` just after the closing quote, so the caller can look for '=' or check
            // that nothing follows.
            s.remove_prefix(i + 1);
            return out;
        } else {
            out += s[i];
        }
    }
    // Reaching the end without a closing quote yields nullopt.
    return std::nullopt;
}

// Reads comma-separated items, each trimmed and one or two hex digits, so " 0a, FF" gives {0x0a,
// 0xff}. Empty input gives an empty list. An empty item, for example from a trailing comma, fails.
std::optional<std::vector<std::uint8_t>> readHexList(std::string_view s) {
    std::vector<std::uint8_t> out;
    s = trim(s);
    if (s.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = s.find(',', start);
        const auto item =
            trim(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
        // parseHex32 accepts up to eight digits; the size check keeps each item within one byte,
        // so "100" is rejected.
        const auto v = item.size() <= 2 ? parseHex32(item) : std::nullopt;
        if (!v) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*v));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// Only `s` is lowercased, so `prefix` must be given in lowercase; "DWORD:" then matches "dword:".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// The data part of a value line (after '='); false with `*error` when it is not one.
bool parseData(std::string_view s, bool unicodeFile, RegEntry* entry, std::string* error) {
    // The forms are tried in order: "-", a quoted string, dword:, then hex. Anything else is an
    // error.
    s = trim(s);
    if (s == "-") {
        entry->kind = RegEntry::kDeleteValue;
        return true;
    }
    entry->kind = RegEntry::kValue;
    if (!s.empty() && s.front() == '"') {
        const auto text = readQuoted(s);
        if (!text || !trim(s).empty()) {
            *error = "unterminated or malformed string";
            return false;
        }
        entry->type = REG_SZ;
        entry->data = encodeString(*text);
        return true;
    }
    if (startsWithNoCase(s, "dword:")) {
        // dword: takes 1 to 8 hex digits with no 0x prefix and stores them little-endian, so
        // dword:1 gives 01 00 00 00.
        const auto v = parseHex32(trim(s.substr(6)));
        if (!v) {
            *error = "dword: needs 1 to 8 hexadecimal digits";
            return false;
        }
        entry->type = REG_DWORD;
        entry->data = {static_cast<std::uint8_t>(*v), static_cast<std::uint8_t>(*v >> 8),
                       static_cast<std::uint8_t>(*v >> 16), static_cast<std::uint8_t>(*v >> 24)};
        return true;
    }
    // Plain hex: gives REG_BINARY and hex(n): gives type n. For example, hex(2):41,00,00,00 in a
    // version 5 file becomes type 2 with the bytes 41 00 after UTF-16LE conversion.
    if (startsWithNoCase(s, "hex")) {
        s.remove_prefix(3);
        ValueType type = REG_BINARY;
        if (!s.empty() && s.front() == '(') {
            const std::size_t close = s.find(')');
            const auto t =
                close == std::string_view::npos ? std::nullopt : parseHex32(s.substr(1, close - 1));
            if (!t) {
                *error = "hex(n): needs a hexadecimal type number";
                return false;
            }
            type = *t;
            // Moves past ')' so the ':' check applies to what follows the type number.
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s.front() != ':') {
            *error = "':' expected after hex";
            return false;
        }
        auto bytes = readHexList(s.substr(1));
        if (!bytes) {
            *error = "bad hexadecimal byte list";
            return false;
        }
        entry->type = type;
        // Only string types in a version 5 file are converted from UTF-16LE. In a REGEDIT4 file,
        // and for other types, the bytes are stored as listed.
        entry->data = unicodeFile && isStringType(type) ? fromUtf16Le(*bytes) : std::move(*bytes);
        return true;
    }
    *error = "unknown value data";
    return false;
}

// Turns the file into UTF-8 text: a FF FE mark means UTF-16LE and is converted, an EF BB BF mark
// is dropped, and anything else is taken as it is.
std::vector<std::uint8_t> decodeFile(std::span<const std::uint8_t> file) {
    if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) return fromUtf16Le(file.subspan(2));
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF)
        return {file.begin() + 3, file.end()};
    return {file.begin(), file.end()};
}

// Splits at '\n' and leaves any '\r' for trim. A final newline adds no empty last line, because
// the loop stops when start reaches the end.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::optional<std::vector<RegEntry>> parseRegFile(std::span<const std::uint8_t> file,
                                                  std::string* error) {
    const auto bytes = decodeFile(file);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto lines = splitLines(text);
    auto fail = [&](std::size_t lineIndex, const std::string& why) {
        *error = "line " + std::to_string(lineIndex + 1) + ": " + why;
        return std::nullopt;
    };

    std::size_t i = 0;
    while (i < lines.size() && trim(lines[i]).empty()) ++i;
    if (i == lines.size()) return fail(0, "empty file");
    const auto header = trim(lines[i]);
    if (header != kRegFileHeader && header != kRegFileHeader4)
        return fail(i, "not a registry file (the first line must be \"" +
                           std::string(kRegFileHeader) + "\")");
    // Only the version 5 header makes hex(n): string data UTF-16LE. A REGEDIT4 file keeps those
    // bytes unconverted.
    const bool unicodeFile = header == kRegFileHeader;

    std::vector<RegEntry> entries;
    // Set only by a [key] line. A [-key] line clears it, so value lines after a deletion line are
    // rejected until the next [key].
    bool haveKey = false;
    for (++i; i < lines.size(); ++i) {
        const std::size_t first = i;
        std::string logical(trim(lines[i]));
        // Blank lines and lines starting with ';' are skipped.
        if (logical.empty() || logical.front() == ';') continue;
        RegEntry entry;
        entry.line = static_cast<int>(first + 1);
        if (logical.front() == '[') {
            if (logical.back() != ']') return fail(first, "key line without closing ']'");
            std::string_view key(logical);
            key = key.substr(1, key.size() - 2);
            entry.kind = RegEntry::kKey;
            // A leading '-' marks a deletion, so [-HKCU\Software\X] gives kDeleteKey with the key
            // HKCU\Software\X.
            if (!key.empty() && key.front() == '-') {
                entry.kind = RegEntry::kDeleteKey;
                key.remove_prefix(1);
            }
            entry.key = std::string(key);
            haveKey = entry.kind == RegEntry::kKey;
            entries.push_back(std::move(entry));
            continue;
        }
        if (logical.front() != '"' && logical.front() != '@')
            return fail(first, "a key line \"[...]\" or a value line \"name\"=data expected");
        // Hex lists continue on the next line after a trailing backslash.
        while (logical.back() == '\\' && logical.find("=hex") != std::string::npos &&
               i + 1 < lines.size()) {
            logical.pop_back();
            logical += trim(lines[++i]);
        }
        std::string_view rest(logical);
        // '@' is the default value and keeps the empty name.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            const auto name = readQuoted(rest);
            if (!name) return fail(first, "unterminated value name");
            entry.name = *name;
        }
        rest = trim(rest);
        if (rest.empty() || rest.front() != '=') return fail(first, "'=' expected");
        std::string why;
        if (!parseData(rest.substr(1), unicodeFile, &entry, &why)) return fail(first, why);
        // This check comes after the data is parsed, so a value line with bad data outside a key
        // reports the data fault.
        if (!haveKey) return fail(first, "value line outside a key");
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kova::regtool
