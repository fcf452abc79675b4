// What the read and write functions share: finding a caller's file and names in documents.
// Internal to the profile library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CallerText.h"
#include "Document.h"
#include "FileStore.h"

namespace kova::profile::detail {

template <typename CharT>
using View = std::basic_string_view<CharT>;

template <typename CharT>
View<CharT> viewOf(const CharT* s) {
    return s ? View<CharT>(s) : View<CharT>();
}

// The host path of a caller's file; 0 or the reason it has none.
template <typename CharT>
ErrorCode hostPathOf(View<CharT> file, int codePage, std::string& host) {
    const NativeText utf8 = CallerText<CharT>::pathToUtf8(file, codePage);
    return resolvePath(utf8.view(), host);
}

// The parsed file, or null (missing or unreadable) with `error` set.
template <typename CharT>
std::shared_ptr<const Document> load(View<CharT> file, int codePage, ErrorCode& error) {
    thread_local std::string host;  // keeps its capacity: no allocation on the read path
    if ((error = hostPathOf(file, codePage, host)) != err::kSuccess) return nullptr;
    return FileStore::instance().read(host.c_str(), error);
}

// The caller's name in the document's encoding, blanks around it removed.
template <typename CharT>
const Section* findSection(const Document& doc, View<CharT> name, int codePage) {
    const NativeText native = CallerText<CharT>::toNative(name, doc.encoding(), codePage);
    return doc.find(trimBlanks(native.view()));
}

template <typename CharT>
const Entry* findKey(const Document& doc, const Section& section, View<CharT> key, int codePage) {
    const NativeText native = CallerText<CharT>::toNative(key, doc.encoding(), codePage);
    return doc.find(section, trimBlanks(native.view()));
}

// Key names of a section in file order, each once.
std::vector<std::string_view> keyNames(const Document& doc, const Section& section);
// The section's lines as getSection lists them: "key=value" (quotes kept) or the bare line.
std::vector<std::string> entryLines(const Section& section);

// Converts native strings to the caller's encoding.
template <typename CharT, typename Strings>
std::vector<std::basic_string<CharT>> toCaller(const Strings& items, const Document& doc,
                                               int codePage) {
    std::vector<std::basic_string<CharT>> out;
    out.reserve(items.size());
    for (const auto& item : items)
        out.push_back(CallerText<CharT>::fromNative(item, doc.encoding(), codePage));
    return out;
}

}  // namespace kova::profile::detail
