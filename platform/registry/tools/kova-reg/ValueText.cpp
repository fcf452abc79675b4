// Type names and the command-line forms of value data.
#include "ValueText.h"

#include <cstdio>

#include "kova/arguments.h"

namespace kova::regtool {

using namespace kova::registry;

namespace {

struct TypeEntry {
    ValueType type;
    std::string_view name;
    bool addable;  // accepted by add /t
};

// typeName and parseTypeName search this table. Types 5, 6 and 11 get names for display but are
// not addable.
constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE", false},
    {REG_SZ, "REG_SZ", true},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ", true},
    {REG_BINARY, "REG_BINARY", true},
    {REG_DWORD, "REG_DWORD", true},
    {5, "REG_DWORD_BIG_ENDIAN", false},
    {6, "REG_LINK", false},
    {REG_MULTI_SZ, "REG_MULTI_SZ", true},
    {11, "REG_QWORD", false},
};

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexBytes(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

std::string typeName(ValueType type) {
    for (const auto& t : kTypes)
        if (t.type == type) return std::string(t.name);
    char buf[24];
    // A type missing from the table is shown by number, so type 8 prints as REG_0x8.
    std::snprintf(buf, sizeof buf, "REG_0x%X", type);
    return buf;
}

// Matches only addable types, without regard to case, so "reg_sz" gives REG_SZ and "REG_QWORD"
// gives nullopt.
std::optional<ValueType> parseTypeName(std::string_view name) {
    for (const auto& t : kTypes) {
        if (!t.addable || t.name.size() != name.size()) continue;
        bool same = true;
        // Only the input is uppercased, which works because every name in the table is uppercase.
        for (std::size_t i = 0; i < name.size() && same; ++i) same = upper(name[i]) == t.name[i];
        if (same) return t.type;
    }
    return std::nullopt;
}

std::string formatData(ValueType type, std::span<const std::uint8_t> data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return decodeString(data);
        case REG_DWORD:
            if (data.size() == 4) {
                char buf[16];
                // Little-endian, so the bytes 01 02 00 00 print as 0x201. Any other size falls
                // through to the hex dump.
                std::snprintf(buf, sizeof buf, "0x%x",
                              data[0] | data[1] << 8 | data[2] << 16 |
                                  static_cast<std::uint32_t>(data[3]) << 24);
                return buf;
            }
            break;
        case REG_MULTI_SZ: {
            std::string out;
            for (const auto& s : decodeMultiString(data)) {
                // Items are joined by the two characters \0, so {"a", "b"} prints as a\0b.
                if (!out.empty()) out += "\\0";
                out += s;
            }
            return out;
        }
        default:
            break;
    }
    // Uppercase digits with no separators, so {0x0a, 0xff} prints as 0AFF.
    return hexBytes(data);
}

std::optional<std::uint32_t> parseHex32(std::string_view digits) {
    // At most eight digits, so the result always fits in 32 bits without overflow. There is no 0x
    // prefix; "0x1" fails at the 'x'.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

namespace {

std::optional<std::uint32_t> parseDword(std::string_view text) {
    // Decimal or 0x hexadecimal; nothing negative or past 32 bits wraps around.
    const auto v = args::parseInteger(text, 0, 0xFFFFFFFFll, true);
    if (!v) return std::nullopt;
    // The bounds passed to parseInteger are 0 and 0xFFFFFFFF, so the cast keeps the full value.
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

// `*error` is set only when nullopt is returned.
std::optional<std::vector<std::uint8_t>> parseData(ValueType type, std::string_view text,
                                                   std::string_view separator, std::string* error) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return encodeString(text);
        case REG_DWORD: {
            // An empty REG_DWORD value is taken as 0.
            if (text.empty()) text = "0";
            const auto v = parseDword(text);
            if (!v) {
                *error = "Invalid value for REG_DWORD: \"" + std::string(text) +
                         "\" (decimal or 0x hexadecimal, at most 0xFFFFFFFF).";
                return std::nullopt;
            }
            // Stored little-endian, so 0x12345678 gives 78 56 34 12.
            return std::vector<std::uint8_t>{
                static_cast<std::uint8_t>(*v), static_cast<std::uint8_t>(*v >> 8),
                static_cast<std::uint8_t>(*v >> 16), static_cast<std::uint8_t>(*v >> 24)};
        }
        case REG_BINARY: {
            std::vector<std::uint8_t> out;
            // Empty text passes this check and gives empty data. "0aFF" gives 0A FF.
            if (text.size() % 2 != 0) {
                *error =
                    "Invalid value for REG_BINARY: an even number of hexadecimal digits is "
                    "needed.";
                return std::nullopt;
            }
            for (std::size_t i = 0; i < text.size(); i += 2) {
                const int hi = hexDigit(text[i]);
                const int lo = hexDigit(text[i + 1]);
                if (hi < 0 || lo < 0) {
                    *error = "Invalid value for REG_BINARY: \"" + std::string(text) + "\".";
                    return std::nullopt;
                }
                out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
            }
            return out;
        }
        case REG_MULTI_SZ: {
            if (separator.empty()) {
                *error = "The separator of /s may not be empty.";
                return std::nullopt;
            }
            // Empty items are dropped: they cannot be stored (an empty string ends the list).
            std::vector<std::string> items;
            std::size_t start = 0;
            // `<=` lets a trailing separator produce a final empty item, which is then dropped:
            // with separator ",", "a,,b," gives {"a", "b"}, and empty text gives an empty list.
            while (start <= text.size()) {
                const std::size_t end = text.find(separator, start);
                const auto item =
                    text.substr(start, end == std::string_view::npos ? end : end - start);
                if (!item.empty()) items.emplace_back(item);
                if (end == std::string_view::npos) break;
                start = end + separator.size();
            }
            return encodeMultiString(items);
        }
        // Only REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY and REG_MULTI_SZ have a command-line
        // form.
        default:
            *error = "Unsupported type.";
            return std::nullopt;
    }
}

}  // namespace kova::regtool
