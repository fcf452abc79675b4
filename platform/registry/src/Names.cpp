// Hive names, key path splitting and the string encodings of values. Nothing here touches the
// database.
#include "Names.h"

#include <cstring>

namespace kova::registry {

namespace {

struct HiveNames {
    Hive hive;
    std::string_view longName;
    std::string_view shortName;
};

// Used only to look up names; the row ids of the hives come from the order of kAllHives, not from
// this table.
constexpr HiveNames kHiveNames[] = {
    {kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},     {kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},   {kUsers, "HKEY_USERS", "HKU"},
    {kCurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII A to Z are folded, so "hklm" matches "HKLM" while every other byte must match
        // exactly.
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view hiveName(Hive hive) {
    for (const auto& h : kHiveNames)
        if (h.hive == hive) return h.longName;
    // A number that is no hive gets an empty name.
    return {};
}

std::string_view hiveShortName(Hive hive) {
    for (const auto& h : kHiveNames)
        if (h.hive == hive) return h.shortName;
    return {};
}

std::optional<Hive> parseHiveName(std::string_view name, bool allowShortNames) {
    for (const auto& h : kHiveNames) {
        if (equalsNoCase(name, h.longName)) return h.hive;
        // Short names count only when asked for; with allowShortNames false, "HKLM" gives nullopt.
        if (allowShortNames && equalsNoCase(name, h.shortName)) return h.hive;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> encodeString(std::string_view value) {
    std::vector<std::uint8_t> out(value.begin(), value.end());
    // One NUL terminator is appended; an embedded NUL is stored as is, and decodeString later cuts
    // the string there.
    out.push_back(0);
    return out;
}

namespace {

// UTF-16 code units of UTF-8 bytes; a byte sequence that is not UTF-8 counts as one unit per
// broken sequence, as the conversion turns it into one U+FFFD.
std::uint32_t utf16Units(std::span<const std::uint8_t> bytes) {
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        // Lead bytes 0x80 to 0xC1 and 0xF5 or above get length 0: that byte alone counts as one
        // broken sequence.
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        std::size_t taken = 1;
        // Stops at the first byte that is not a continuation byte, so a cut-short sequence
        // consumes only its valid prefix.
        while (taken < length && i + taken < bytes.size() && (bytes[i + taken] & 0xC0) == 0x80)
            ++taken;
        // Only a complete 4-byte sequence needs a surrogate pair: F0 9F 98 80 counts 2, E2 82 AC
        // counts 1, and a lone C3 counts 1.
        units += taken == length && length == 4 ? 2 : 1;
        i += taken;
    }
    return units;
}

}  // namespace

std::uint32_t wideDataSize(ValueType type, std::span<const std::uint8_t> data) {
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return static_cast<std::uint32_t>(data.size());
    // The NULs stored with the string count as units too: "abc" plus its NUL gives 8 bytes.
    return 2 * utf16Units(data);
}

std::vector<std::uint8_t> encodeMultiString(const std::vector<std::string>& values) {
    std::vector<std::uint8_t> out;
    for (const auto& v : values) {
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

std::string decodeString(std::span<const std::uint8_t> data) {
    const auto* begin = reinterpret_cast<const char*>(data.data());
    // memchr is not called on empty data, and the whole span is used when there is no NUL.
    const void* nul = data.empty() ? nullptr : std::memchr(begin, 0, data.size());
    return std::string(begin, nul ? static_cast<const char*>(nul) : begin + data.size());
}

std::vector<std::string> decodeMultiString(std::span<const std::uint8_t> data) {
    // Strings up to the empty one that ends the list; a missing final NUL is tolerated.
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::string s = decodeString(data.subspan(pos));
        if (s.empty()) break;
        // Skips the string and its NUL: a NUL bc NUL NUL gives {"a", "bc"}, stopping at the empty
        // string; without a final NUL, pos passes the end and the loop stops.
        pos += s.size() + 1;
        out.push_back(std::move(s));
    }
    return out;
}

namespace detail {

ErrorCode splitKeyPath(std::string_view path, std::vector<std::string_view>* parts) {
    parts->clear();
    // Only one trailing backslash is dropped: "a" followed by two backslashes still leaves an
    // empty last component and gives kInvalidParameter.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return err::kSuccess;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty component comes from a leading or doubled backslash.
        if (part.empty() || part.size() > kMaxKeyNameLength) return err::kInvalidParameter;
        parts->push_back(part);
        if (end == std::string_view::npos) return err::kSuccess;
        start = end + 1;
    }
}

ErrorCode checkValueName(std::string_view name) {
    return name.size() > kMaxValueNameLength ? err::kInvalidParameter : err::kSuccess;
}

std::int64_t hiveRootId(Hive hive) {
    // Ids start at 1 in kAllHives order, so kCurrentConfig is 5, the upper end of isHiveRoot.
    std::int64_t id = 1;
    for (Hive h : kAllHives) {
        if (h == hive) return id;
        ++id;
    }
    return 0;
}

}  // namespace detail
}  // namespace kova::registry
