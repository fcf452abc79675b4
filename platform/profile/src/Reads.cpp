// The profile read functions: values, integers, sections and name lists, in the caller's buffer
// or as strings.
#include <type_traits>

#include "Access.h"
#include "Buffers.h"
#include "kova/profile.h"
#include "kova/text.h"

namespace kova::profile {

namespace detail {

// Lists each name once, skipping entries without '='. An entry is kept only when it is the one
// `doc.find` returns for its name, so a repeated key gives one name.
std::vector<std::string_view> keyNames(const Document& doc, const Section& section) {
    std::vector<std::string_view> names;
    for (const Entry& e : section.entries)
        if (e.hasValue && doc.find(section, e.name) == &e) names.push_back(e.name);
    return names;
}

// Rebuilds every entry as its line: the name, then "=" and the raw value when it has one. A bare
// name such as "name3" stays bare, and quotes stay (name2="val2").
std::vector<std::string> entryLines(const Section& section) {
    std::vector<std::string> lines;
    lines.reserve(section.entries.size());
    for (const Entry& e : section.entries) {
        std::string line(e.name);
        if (e.hasValue) line.append("=").append(e.rawValue);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace detail

namespace {

using namespace detail;

// The value rule of GetPrivateProfileInt.
int parseInt(std::string_view value) {
    // Skips every leading byte up to and including the space, reads an optional sign and then
    // digits up to the first non-digit. " -12x" gives -12, and "" or "abc" give 0. The digits
    // build up in 32 bits with wraparound, so "4294967295" gives -1 and "4294967296" gives 0.
    std::size_t i = 0;
    while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    std::uint32_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        n = n * 10u + static_cast<std::uint32_t>(value[i] - '0');
    return static_cast<int>(negative ? 0u - n : n);
}

// Strips spaces and tabs from the end only. This is applied to defaults: "one two  " becomes "one
// two".
template <typename CharT>
View<CharT> withoutTrailingBlanks(View<CharT> s) {
    while (!s.empty() && (s.back() == CharT(' ') || s.back() == CharT('\t'))) s.remove_suffix(1);
    return s;
}

// The file a read concerns, parsed (null when missing), and lookups in it in the caller's text.
// Leaves the last error: 0, or why the file could not be read.
template <typename CharT>
struct Target {
    // Sets the last error even when the read succeeds, so a caller sees 0 afterwards. A missing or
    // unreadable file leaves `doc` null and the lookups below return null.
    explicit Target(View<CharT> file) {
        ErrorCode error = err::kSuccess;
        doc = load(file, codePage, error);
        kova::setLastError(error);
    }
    // Null when the file was not loaded.
    const Section* section(View<CharT> name) const {
        return doc ? findSection(*doc, name, codePage) : nullptr;
    }
    // A null section gives a null entry, so `key(section(...))` needs no check in between.
    const Entry* key(const Section* s, View<CharT> name) const {
        return s ? findKey(*doc, *s, name, codePage) : nullptr;
    }
    // Needs `doc`, which holds whenever `e` came from `key`.
    std::basic_string<CharT> value(const Entry& e) const {
        return CallerText<CharT>::fromNative(e.value, doc->encoding(), codePage);
    }
    template <typename Strings>
    std::vector<std::basic_string<CharT>> list(const Strings& items) const {
        return toCaller<CharT>(items, *doc, codePage);
    }

    // Read once per call, so loading, lookups and conversions all use the same code page.
    int codePage = text::ansiCodePage();
    std::shared_ptr<const Document> doc;
};

// Chooses the result by which pointers are null: no section gives the section names (key and
// default are ignored), no key gives the key names, otherwise the value or else the default.
template <typename CharT>
std::uint32_t getStringImpl(const CharT* section, const CharT* key, const CharT* defaultValue,
                            CharT* buffer, std::uint32_t size, View<CharT> file) {
    // Size 0 returns before the buffer, the file or the last error are touched.
    if (size == 0) return 0;
    if (!buffer) {
        kova::setLastError(err::kInvalidParameter);
        return 0;
    }
    const Target<CharT> t(file);
    // An empty list, so copyList still ends the buffer with NULs when there is nothing to list.
    const std::vector<std::basic_string<CharT>> none;
    if (!section) return copyList(t.doc ? t.list(t.doc->sectionNames()) : none, buffer, size);
    const Section* s = t.section(section);
    if (!key) return copyList(s ? t.list(keyNames(*t.doc, *s)) : none, buffer, size);
    if (const Entry* e = t.key(s, key)) {
        // Only char output from an ANSI file is already in the caller's text and can be copied
        // straight from the document.
        if constexpr (std::is_same_v<CharT, char>) {
            if (t.doc->encoding() == FileEncoding::kAnsi)  // no conversion, no copy
                return copyString(e->value, buffer, size);
        }
        return copyString(View<CharT>(t.value(*e)), buffer, size);
    }
    return copyString(withoutTrailingBlanks(viewOf(defaultValue)), buffer, size);
}

// Unlike getStringImpl, a null section here is a bad argument.
template <typename CharT>
std::uint32_t getSectionImpl(const CharT* section, CharT* buffer, std::uint32_t size,
                             View<CharT> file) {
    if (size == 0) return 0;
    if (!buffer || !section) {
        kova::setLastError(err::kInvalidParameter);
        return 0;
    }
    const Target<CharT> t(file);
    const Section* s = t.section(section);
    return copyList(s ? t.list(entryLines(*s)) : std::vector<std::basic_string<CharT>>(), buffer,
                    size);
}

}  // namespace

std::uint32_t getString(const char* section, const char* key, const char* defaultValue,
                        char* buffer, std::uint32_t size, std::string_view file) {
    return getStringImpl(section, key, defaultValue, buffer, size, file);
}

std::uint32_t getString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                        char16_t* buffer, std::uint32_t size, std::u16string_view file) {
    return getStringImpl(section, key, defaultValue, buffer, size, file);
}

// A key that is present with an empty or non-numeric value gives 0, not `defaultValue`.
int getInt(std::string_view section, std::string_view key, int defaultValue,
           std::string_view file) {
    const Target<char> t(file);
    const Entry* e = t.key(t.section(section), key);
    return e ? parseInt(e->value) : defaultValue;
}

std::uint32_t getSection(const char* section, char* buffer, std::uint32_t size,
                         std::string_view file) {
    return getSectionImpl(section, buffer, size, file);
}

std::uint32_t getSection(const char16_t* section, char16_t* buffer, std::uint32_t size,
                         std::u16string_view file) {
    return getSectionImpl(section, buffer, size, file);
}

// The same path as getString with a null section.
std::uint32_t getSectionNames(char* buffer, std::uint32_t size, std::string_view file) {
    return getStringImpl<char>(nullptr, nullptr, nullptr, buffer, size, file);
}

std::uint32_t getSectionNames(char16_t* buffer, std::uint32_t size, std::u16string_view file) {
    return getStringImpl<char16_t>(nullptr, nullptr, nullptr, buffer, size, file);
}

// Always converts through `value`, even for ANSI files, because the result is a new string.
std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string_view file) {
    const Target<char> t(file);
    if (const Entry* e = t.key(t.section(section), key)) return t.value(*e);
    return std::string(withoutTrailingBlanks(defaultValue));
}

std::vector<std::string> getKeys(std::string_view section, std::string_view file) {
    const Target<char> t(file);
    const Section* s = t.section(section);
    return s ? t.list(keyNames(*t.doc, *s)) : std::vector<std::string>();
}

std::vector<std::string> getSection(std::string_view section, std::string_view file) {
    const Target<char> t(file);
    const Section* s = t.section(section);
    return s ? t.list(entryLines(*s)) : std::vector<std::string>();
}

// A missing file gives an empty vector.
std::vector<std::string> getSectionNames(std::string_view file) {
    const Target<char> t(file);
    return t.doc ? t.list(t.doc->sectionNames()) : std::vector<std::string>();
}

void dropCache() {
    FileStore::instance().clear();
}

}  // namespace kova::profile
