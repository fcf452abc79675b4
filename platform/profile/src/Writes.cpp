// The profile write functions: set or delete a key, replace or delete a section. Each one is one
// locked read-modify-write of the file (FileStore::update).
#include <vector>

#include "Access.h"
#include "Editor.h"
#include "kova/profile.h"
#include "kova/text.h"

namespace kova::profile {

namespace {

using namespace detail;

// True when there is a CR or an LF anywhere. Either one would split the text into a second line of
// the file.
template <typename CharT>
bool breaksLine(View<CharT> s) {
    return s.find(CharT('\r')) != View<CharT>::npos || s.find(CharT('\n')) != View<CharT>::npos;
}

// A key that reads back as itself: no line break, no '=', not a comment or a section header.
template <typename CharT>
bool validKey(View<CharT> key) {
    // After leading spaces and tabs the key needs a first character other than ';' or '['. " ;x"
    // and an all-blank key are refused, while "a;b" is allowed.
    if (breaksLine(key) || key.find(CharT('=')) != View<CharT>::npos) return false;
    std::size_t first = 0;
    while (first < key.size() && (key[first] == CharT(' ') || key[first] == CharT('\t'))) ++first;
    return first < key.size() && key[first] != CharT(';') && key[first] != CharT('[');
}

// Always sets the last error, 0 included, and turns it into the success flag.
bool finish(ErrorCode error) {
    kova::setLastError(error);
    return error == err::kSuccess;
}

// Runs `change(doc, native)` under the file's lock, where native(x) turns the caller's text into
// the document's encoding.
template <typename CharT, typename Change>
bool modify(View<CharT> file, Change change) {
    // One code page serves both the path conversion and the text conversion inside the edit.
    const int codePage = text::ansiCodePage();
    std::string host;
    if (const ErrorCode e = hostPathOf(file, codePage, host); e != err::kSuccess) return finish(e);
    // The lambda runs inside update, under the folder lock, on the file as it is now.
    // `doc.encoding()` is that file's encoding, so conversions target what will be written.
    return finish(FileStore::instance().update(host.c_str(), [&](const Document& doc) {
        // Section and key names are trimmed of blanks. `raw` keeps values and whole lines exactly
        // as given.
        auto native = [&](View<CharT> s) {
            return std::string(
                trimBlanks(CallerText<CharT>::toNative(s, doc.encoding(), codePage).view()));
        };
        auto raw = [&](View<CharT> s) {
            return std::string(CallerText<CharT>::toNative(s, doc.encoding(), codePage).view());
        };
        return change(doc, native, raw);
    }));
}

// Every argument is checked before the file is touched. A null key deletes the section, a null
// value deletes the key, and a null section gives kFileNotFound.
template <typename CharT>
bool writeStringImpl(const CharT* section, const CharT* key, const CharT* value, View<CharT> file) {
    if (!section) return finish(err::kFileNotFound);
    const View<CharT> s(section);
    if (breaksLine(s) || (key && !validKey(View<CharT>(key))) ||
        (value && breaksLine(View<CharT>(value))))
        return finish(err::kInvalidParameter);
    return modify<CharT>(file, [&](const Document& doc, auto native, auto raw) {
        if (!key) return deleteSection(doc, native(s));
        if (!value) return deleteKey(doc, native(s), native(key));
        return setValue(doc, native(s), native(key), raw(value));
    });
}

// Entries are only checked for line breaks. Each one becomes a whole line, untrimmed.
template <typename CharT>
bool replaceSectionImpl(View<CharT> section, const std::vector<View<CharT>>& entries,
                        View<CharT> file) {
    if (breaksLine(section)) return finish(err::kInvalidParameter);
    for (const auto& entry : entries)
        if (breaksLine(entry)) return finish(err::kInvalidParameter);
    return modify<CharT>(file, [&](const Document& doc, auto native, auto raw) {
        std::vector<std::string> lines;
        lines.reserve(entries.size());
        for (const auto& entry : entries) lines.push_back(raw(entry));
        return replaceSection(doc, native(section), lines);
    });
}

// The entries of a NUL-separated list ended by an empty string.
template <typename CharT>
std::vector<View<CharT>> splitList(const CharT* list) {
    std::vector<View<CharT>> items;
    for (const CharT* p = list; *p;) {
        const View<CharT> item(p);
        items.push_back(item);
        p += item.size() + 1;
    }
    return items;
}

template <typename CharT>
bool writeSectionImpl(const CharT* section, const CharT* entries, View<CharT> file) {
    if (!section) return finish(err::kInvalidParameter);
    // Null entries delete the section, as writeString does with a null key.
    if (!entries) return writeStringImpl<CharT>(section, nullptr, nullptr, file);
    return replaceSectionImpl<CharT>(section, splitList(entries), file);
}

}  // namespace

bool writeString(const char* section, const char* key, const char* value, std::string_view file) {
    return writeStringImpl(section, key, value, file);
}

bool writeString(const char16_t* section, const char16_t* key, const char16_t* value,
                 std::u16string_view file) {
    return writeStringImpl(section, key, value, file);
}

bool writeSection(const char* section, const char* entries, std::string_view file) {
    return writeSectionImpl(section, entries, file);
}

bool writeSection(const char16_t* section, const char16_t* entries, std::u16string_view file) {
    return writeSectionImpl(section, entries, file);
}

bool replaceSection(std::string_view section, const std::vector<std::string>& entries,
                    std::string_view file) {
    // The views point into `entries`, which outlives the call.
    return replaceSectionImpl<char>(section, {entries.begin(), entries.end()}, file);
}

bool deleteKey(std::string_view section, std::string_view key, std::string_view file) {
    // Copied so writeString receives NUL-terminated text; a string_view need not end in a NUL.
    const std::string s(section), k(key);
    return writeString(s.c_str(), k.c_str(), nullptr, file);
}

bool deleteSection(std::string_view section, std::string_view file) {
    const std::string s(section);
    return writeString(s.c_str(), nullptr, nullptr, file);
}

}  // namespace kova::profile
