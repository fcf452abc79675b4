// The registry source's operations over the platform registry: section look-up (relative or
// from a root), values as REG_SZ or REG_DWORD, the enumeration of subkeys then values, and the
// read buffers of 16,384 bytes of data (text counted as UTF-16, two bytes a character, as the
// buffer holds it) and 260 characters of name.
#include "CfgRegSource.h"

#include <cstring>
#include <span>
#include <vector>

#include "ValueText.h"
#include "kova/text.h"
#include "setstore/setstore.h"

namespace setstore {

using kova::com::S_FALSE;
using kova::com::S_OK;
using kova::com::Variant;
namespace reg = kova::registry;

namespace {

constexpr std::uint32_t kDataBytes = 16384;
constexpr std::size_t kNameChars = 260;  // buffer including the terminator

HRESULT report(SHORT* result, SHORT code, HRESULT hr) {
    *result = code;
    return hr;
}

HRESULT outcome(SHORT* result, bool ok) {
    return ok ? report(result, CFG_SUCCESS, S_OK) : report(result, CFG_FAIL, S_FALSE);
}

std::string utf8(std::u16string_view s) {
    return kova::text::utf16ToUtf8(s);
}

// Splits "ROOT\rest" at the first backslash; the root must be one of the five long names.
bool splitRoot(std::string_view path, reg::Hive* hive, std::string_view* rest) {
    const std::size_t slash = path.find('\\');
    const auto parsed = reg::parseHiveName(path.substr(0, slash), false);
    if (!parsed) return false;
    *hive = *parsed;
    *rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return true;
}

// Whether a value's data fits the read buffer, which holds text as UTF-16.
bool fitsBuffer(reg::ValueType type, std::span<const std::uint8_t> data) {
    return reg::wideDataSize(type, data) <= kDataBytes;
}

// A value's data as the read buffer receives it; false when missing, unreadable or larger.
bool readValue(const reg::Key& key, std::u16string_view name, reg::ValueType* type,
               std::vector<std::uint8_t>* data) {
    return key.queryValue(utf8(name), type, data) == 0 && fitsBuffer(*type, *data);
}

std::int32_t dwordOf(const std::uint8_t* data, std::uint32_t size) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, size < 4 ? size : 4);
    return static_cast<std::int32_t>(bits);
}

// Any type but REG_DWORD reads as text up to the first NUL (this platform stores text as UTF-8).
std::u16string textOf(const std::uint8_t* data, std::uint32_t size) {
    const auto* chars = reinterpret_cast<const char*>(data);
    const std::size_t length = ::strnlen(chars, size);
    return kova::text::utf8ToUtf16(std::string_view(chars, length));
}

std::u16string displayText(reg::ValueType type, const std::uint8_t* data, std::uint32_t size) {
    if (type == reg::REG_DWORD) return longToText(dwordOf(data, size));
    return textOf(data, size);
}

bool isIntegerType(kova::com::VARTYPE vt) {
    using namespace kova::com;
    return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_UI1 || vt == VT_UI2 ||
           vt == VT_UI4;
}

// Stores one value of SetValues: integers as REG_DWORD, everything else as REG_SZ text.
bool storeValue(reg::Key& key, std::u16string_view name, const kova::com::VARIANT& value) {
    Variant direct;
    if (kova::com::FAILED(kova::com::variantCopyInd(&direct, &value))) return false;
    if (isIntegerType(direct.vt)) {
        // An unsigned 32-bit value keeps its bits; the others convert without loss.
        std::uint32_t bits = direct.ulVal;
        if (direct.vt != kova::com::VT_UI4) {
            if (kova::com::FAILED(direct.changeType(kova::com::VT_I4))) return false;
            bits = static_cast<std::uint32_t>(direct.lVal);
        }
        return key.setDword(utf8(name), bits) == 0;
    }
    std::u16string text;
    if (!variantToText(direct, &text)) return false;
    return key.setString(utf8(name), utf8(text)) == 0;
}

}  // namespace

bool CfgRegSource::openSection(std::u16string_view section, Section* out) {
    // A closed source names no key, absolute or relative.
    if (!key_.isOpen()) return false;
    if (section.empty()) {
        out->key_ = &key_;
        return true;
    }
    const std::string path = utf8(section);
    reg::Hive hive;
    std::string_view rest;
    kova::ErrorCode rc = 0;
    if (!splitRoot(path, &hive, &rest))
        rc = reg::Key::open(key_, path, &out->owned_, reg::KEY_ALL_ACCESS);
    else if (rest.empty())
        out->owned_ = reg::Key::root(hive);
    else
        rc = reg::Key::open(hive, rest, &out->owned_, reg::KEY_ALL_ACCESS);
    if (rc != 0 || !out->owned_.isOpen()) return false;
    out->key_ = &out->owned_;
    return true;
}

HRESULT CfgRegSource::Open(std::u16string_view source, std::u16string_view, SHORT createNew,
                           SHORT* result) {
    *result = CFG_FAIL;
    if (source.empty()) return report(result, CFG_NODATASOURCE, S_FALSE);
    const std::string path = utf8(source);
    reg::Hive hive;
    std::string_view rest;
    if (!splitRoot(path, &hive, &rest)) return report(result, CFG_NODATASOURCE, S_FALSE);
    reg::Key key;
    kova::ErrorCode rc;
    if (createNew != 0 && !rest.empty())
        rc = reg::Key::create(hive, rest, &key, nullptr, reg::KEY_ALL_ACCESS);
    else
        rc = reg::Key::open(hive, rest, &key, reg::KEY_ALL_ACCESS);
    if (rc != 0) return S_FALSE;
    key_ = std::move(key);
    createLock(source);
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgRegSource::Close(SHORT* result) {
    if (!key_.isOpen()) return report(result, CFG_NODATASOURCE, S_FALSE);
    key_.close();
    closeLock();
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgRegSource::CreateSection(std::u16string_view parent, std::u16string_view name,
                                    SHORT* result) {
    Section section;
    if (!openSection(parent, &section)) return outcome(result, false);
    // Every missing level of a name with backslashes is created; an existing key is opened.
    reg::Key created;
    return outcome(result, reg::Key::create(section.key(), utf8(name), &created, nullptr,
                                            reg::KEY_ALL_ACCESS) == 0);
}

HRESULT CfgRegSource::DeleteSection(std::u16string_view parent, std::u16string_view name,
                                    SHORT* result) {
    Section section;
    // The platform deletes the parent itself for an empty name; that is never what is meant.
    if (name.empty() || !openSection(parent, &section)) return outcome(result, false);
    return outcome(result, section.key().deleteKey(utf8(name)) == 0);
}

HRESULT CfgRegSource::GetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string* value) {
    value->clear();
    Section opened;
    if (!openSection(section, &opened)) return S_FALSE;
    std::vector<std::uint8_t> data;
    reg::ValueType type = 0;
    if (!readValue(opened.key(), key, &type, &data)) return S_FALSE;
    *value = displayText(type, data.data(), static_cast<std::uint32_t>(data.size()));
    return S_OK;
}

HRESULT CfgRegSource::SetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string_view text, int kind, SHORT* result) {
    *result = CFG_FAIL;
    if (kind == kValueBinary) return kova::com::E_NOTIMPL;
    Section opened;
    if (!openSection(section, &opened)) return S_FALSE;
    reg::Key& target = opened.key();
    if (kind == kValueInteger)
        return outcome(
            result, target.setDword(utf8(key), static_cast<std::uint32_t>(textToLong(text))) == 0);
    return outcome(result, target.setString(utf8(key), utf8(text)) == 0);
}

HRESULT CfgRegSource::CreateKey(std::u16string_view section, std::u16string_view key,
                                std::u16string_view text, SHORT* result) {
    return SetValue(section, key, text, kValueString, result);
}

HRESULT CfgRegSource::DeleteKey(std::u16string_view section, std::u16string_view key,
                                SHORT* result) {
    Section opened;
    if (!openSection(section, &opened)) return outcome(result, false);
    return outcome(result, opened.key().deleteValue(utf8(key)) == 0);
}

HRESULT CfgRegSource::EnumChilds(std::u16string_view section, CfgItemList* items) {
    Section opened;
    if (!openSection(section, &opened)) return S_FALSE;
    const reg::Key& key = opened.key();
    // Each list runs until the platform reports an error: its end, or a name or data that
    // does not fit the read buffers.
    std::string name;
    for (std::uint32_t i = 0; key.enumKey(i, &name) == 0; ++i) {
        std::u16string wide = kova::text::utf8ToUtf16(name);
        if (wide.size() >= kNameChars) break;
        items->push_back({std::move(wide), {}, 0});
    }
    std::vector<std::uint8_t> data;
    reg::ValueType type = 0;
    for (std::uint32_t i = 0; key.enumValue(i, &name, &type, &data) == 0; ++i) {
        std::u16string wide = kova::text::utf8ToUtf16(name);
        if (wide.size() >= kNameChars || !fitsBuffer(type, data)) break;
        CfgItemData item{std::move(wide), {}, 1};
        const auto size = static_cast<std::uint32_t>(data.size());
        if (type == reg::REG_SZ)
            item.value = Variant(std::u16string_view(textOf(data.data(), size)));
        else if (type == reg::REG_DWORD)
            item.value = Variant(static_cast<kova::com::LONG>(dwordOf(data.data(), size)));
        items->push_back(std::move(item));
    }
    return S_OK;
}

HRESULT CfgRegSource::Commit(SHORT* result) {
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgRegSource::GetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                std::vector<Variant>* values) {
    Section opened;
    if (!openSection(section, &opened)) return S_OK;
    std::vector<std::uint8_t> data;
    for (const std::u16string& name : names) {
        reg::ValueType type = 0;
        const bool read = readValue(opened.key(), name, &type, &data);
        const auto size = static_cast<std::uint32_t>(data.size());
        if (!read || type == reg::REG_BINARY)
            values->emplace_back();
        else if (type == reg::REG_DWORD)
            values->emplace_back(static_cast<kova::com::LONG>(dwordOf(data.data(), size)));
        else
            values->emplace_back(std::u16string_view(textOf(data.data(), size)));
    }
    return S_OK;
}

HRESULT CfgRegSource::SetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                const std::vector<Variant>& values, SHORT* result) {
    *result = CFG_FAIL;
    Section opened;
    if (!openSection(section, &opened)) return S_FALSE;
    int stored = 0;
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (!names[i].empty() && storeValue(opened.key(), names[i], values[i])) ++stored;
    return outcome(result, stored > 0);
}

}  // namespace setstore
