// The INI source's operations over the profile functions, with their buffer sizes: values are
// read through 16,384 characters, sections and section lists through 65,536.
#include "CfgIniSource.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "ValueText.h"
#include "kova/fs.h"
#include "kova/profile.h"
#include "kova/text.h"
#include "setstore/setstore.h"

namespace setstore {

using kova::com::S_FALSE;
using kova::com::S_OK;
using kova::com::Variant;

namespace {

constexpr std::size_t kValueChars = 16384;
constexpr std::size_t kListChars = 65536;
constexpr std::size_t kCreateProbeChars = 20;
constexpr std::size_t kDeleteProbeChars = 512;

HRESULT report(SHORT* result, SHORT code, HRESULT hr) {
    *result = code;
    return hr;
}

HRESULT outcome(SHORT* result, bool ok) {
    return ok ? report(result, CFG_SUCCESS, S_OK) : report(result, CFG_FAIL, S_FALSE);
}

// The profile functions take NUL-terminated strings; a BSTR view may not end in one.
std::u16string terminated(std::u16string_view s) {
    return std::u16string(s);
}

// The strings of a NUL-separated list ended by an empty string. `size` is what the profile
// function returned; size == capacity - 2 means the list was cut inside its last string, which
// is then dropped rather than handed out with a truncated name or value.
std::vector<std::u16string_view> splitList(const char16_t* buffer, std::uint32_t size,
                                           std::size_t capacity) {
    std::vector<std::u16string_view> items;
    std::size_t i = 0;
    while (i < size && buffer[i] != u'\0') {
        const std::u16string_view item(buffer + i);
        items.push_back(item);
        i += item.size() + 1;
    }
    if (capacity >= 2 && size == capacity - 2 && !items.empty()) items.pop_back();
    return items;
}

}  // namespace

std::u16string CfgIniSource::read(std::u16string_view section, std::u16string_view key) const {
    char16_t buffer[kValueChars];
    const std::uint32_t n = kova::profile::getString(
        terminated(section).c_str(), terminated(key).c_str(), u"", buffer, kValueChars, name_);
    return std::u16string(buffer, n);
}

bool CfgIniSource::write(std::u16string_view section, std::u16string_view key,
                         std::u16string_view text) const {
    return kova::profile::writeString(terminated(section).c_str(), terminated(key).c_str(),
                                      terminated(text).c_str(), name_);
}

bool CfgIniSource::hasEntries(std::u16string_view section, std::size_t probeSize) const {
    auto buffer = std::make_unique<char16_t[]>(probeSize);
    return kova::profile::getSection(terminated(section).c_str(), buffer.get(),
                                     static_cast<std::uint32_t>(probeSize), name_) > 0;
}

HRESULT CfgIniSource::Open(std::u16string_view source, std::u16string_view, SHORT createNew,
                           SHORT* result) {
    *result = CFG_FAIL;
    if (source.empty()) return S_FALSE;
    // The same host path the profile functions use, so "exists" and "read" agree on the file.
    const std::filesystem::path host = kova::fs::hostPath(kova::text::utf16ToUtf8(source));
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) {
        if (createNew != 1) return S_FALSE;
        std::FILE* file = std::fopen(host.c_str(), "a");
        if (!file) return S_FALSE;
        std::fclose(file);
    }
    name_.assign(source);
    createLock(source);
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgIniSource::Close(SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    closeLock();
    name_.clear();
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgIniSource::CreateSection(std::u16string_view, std::u16string_view name, SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    // An empty entry list writes just the header; a section with entries stays as it is.
    if (hasEntries(name, kCreateProbeChars)) return outcome(result, true);
    return outcome(result, kova::profile::writeSection(terminated(name).c_str(), u"", name_));
}

HRESULT CfgIniSource::DeleteSection(std::u16string_view, std::u16string_view name, SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    // The keys go; the header line stays.
    if (!hasEntries(name, kDeleteProbeChars)) return outcome(result, true);
    return outcome(result, kova::profile::writeSection(terminated(name).c_str(), u"", name_));
}

HRESULT CfgIniSource::GetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string* value) {
    value->clear();
    if (!isOpen()) return S_FALSE;
    *value = read(section, key);
    // An empty value reads like a missing key.
    return value->empty() ? S_FALSE : S_OK;
}

HRESULT CfgIniSource::SetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string_view text, int, SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    return outcome(result, write(section, key, text));
}

HRESULT CfgIniSource::CreateKey(std::u16string_view section, std::u16string_view key,
                                std::u16string_view text, SHORT* result) {
    return SetValue(section, key, text, kValueString, result);
}

HRESULT CfgIniSource::DeleteKey(std::u16string_view section, std::u16string_view key,
                                SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    return outcome(result, kova::profile::writeString(terminated(section).c_str(),
                                                      terminated(key).c_str(), nullptr, name_));
}

HRESULT CfgIniSource::EnumChilds(std::u16string_view section, CfgItemList* items) {
    if (!isOpen()) return S_FALSE;
    auto buffer = std::make_unique<char16_t[]>(kListChars);
    if (section.empty()) {
        const std::uint32_t n = kova::profile::getSectionNames(buffer.get(), kListChars, name_);
        const auto names = splitList(buffer.get(), n, kListChars);
        if (names.empty()) return S_FALSE;
        for (std::u16string_view name : names) items->push_back({std::u16string(name), {}, 0});
        return S_OK;
    }
    const std::uint32_t n =
        kova::profile::getSection(terminated(section).c_str(), buffer.get(), kListChars, name_);
    const auto entries = splitList(buffer.get(), n, kListChars);
    if (entries.empty()) return S_FALSE;
    // Ordered by character code; the first of two equal keys wins.
    std::map<std::u16string_view, std::u16string_view> keys;
    for (std::u16string_view entry : entries) {
        const std::size_t eq = entry.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        keys.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [key, value] : keys)
        items->push_back({std::u16string(key), Variant(value), 1});
    return S_OK;
}

HRESULT CfgIniSource::Commit(SHORT* result) {
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgIniSource::GetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                std::vector<Variant>* values) {
    if (!isOpen()) return S_FALSE;
    for (const std::u16string& name : names) {
        const std::u16string text = name.empty() ? std::u16string() : read(section, name);
        // Texts stay strings here: the INI file gives no reason to read them as numbers.
        values->push_back(text.empty() ? Variant() : Variant(std::u16string_view(text)));
    }
    return S_OK;
}

HRESULT CfgIniSource::SetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                const std::vector<Variant>& values, SHORT* result) {
    *result = CFG_FAIL;
    if (!isOpen()) return S_FALSE;
    int written = 0;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        std::u16string text;
        if (names[i].empty() || !variantToText(values[i], &text)) continue;
        if (write(section, names[i], text)) ++written;
    }
    return outcome(result, written > 0);
}

}  // namespace setstore
