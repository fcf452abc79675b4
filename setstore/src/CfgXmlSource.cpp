// The XML source's operations over its in-memory document: section paths, keys as elements,
// values as the first text child, writes on Commit and Close.
#include "CfgXmlSource.h"

#include <filesystem>
#include <new>

#include "ValueText.h"
#include "XmlDocument.h"
#include "XmlNames.h"
#include "kova/fs.h"
#include "kova/text.h"
#include "setstore/setstore.h"

namespace setstore {

using kova::com::S_FALSE;
using kova::com::S_OK;
using kova::com::Variant;

namespace {

// Sets the caller's result code and passes the HRESULT through, so each exit is one return; result
// must not be null.
HRESULT report(SHORT* result, SHORT code, HRESULT hr) {
    *result = code;
    return hr;
}

HRESULT noSource(SHORT* result) {
    return report(result, CFG_NODATASOURCE, S_FALSE);
}

// Edits live only in the in-memory document until Commit or Close writes them, so success is
// reported as CFG_UPDATENEEDCOMMIT with S_OK.
HRESULT changed(SHORT* result) {
    return report(result, CFG_UPDATENEEDCOMMIT, S_OK);
}

// The element a key name means below a section: the section itself for the empty name.
xmlNode* keyElement(xmlNode* section, std::u16string_view key) {
    return key.empty() ? section : xml::findChild(section, key);
}

}  // namespace

CfgXmlSource::CfgXmlSource() = default;
CfgXmlSource::~CfgXmlSource() {
    // Releasing the access object closes its source first; this only covers a source that was
    // never handed to one.
    SHORT ignored;
    // Close writes any pending change first; a destructor cannot report a failed write, so its
    // result is dropped.
    if (doc_) Close(&ignored);
}

bool CfgXmlSource::write() {
    if (!doc_->save(hostPath_)) return false;
    // changed_ is cleared only after a successful save, so after a failed save Close still sees
    // the pending change and keeps the source open.
    changed_ = false;
    return true;
}

HRESULT CfgXmlSource::Open(std::u16string_view source, std::u16string_view, SHORT createNew,
                           SHORT* result) {
    *result = CFG_FAIL;
    aboutToChange();
    if (!doc_) {
        // An existing document object is reused; a failed nothrow allocation ends Open with
        // CFG_FAIL and S_FALSE.
        doc_.reset(new (std::nothrow) xml::Document);
        if (!doc_) return S_FALSE;
    }
    if (source.empty()) return S_FALSE;
    const std::string host = kova::fs::hostPath(kova::text::utf16ToUtf8(source)).string();
    std::error_code ec;
    // With an error_code, a failing existence check returns false instead of throwing, so the file
    // is then treated as missing.
    if (!std::filesystem::exists(host, ec)) {
        // Only exactly 1 creates: -1, the automation value for true, does not.
        if (createNew != 1) return S_FALSE;
        // A new file is saved at once, so it exists on disk before any Commit.
        if (!doc_->loadText(xml::kEmptyDocument) || !doc_->save(host)) return S_FALSE;
    } else if (!doc_->loadFile(host)) {
        return S_FALSE;
    }
    // name_ and hostPath_ are set only after the document has loaded, so every earlier failure
    // leaves them as they were. The lock is named from the source string as given, not from
    // hostPath_.
    name_.assign(source);
    hostPath_ = host;
    changed_ = false;
    createLock(source);
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgXmlSource::Close(SHORT* result) {
    if (!doc_) return noSource(result);
    // The file is rewritten only when it would change; a failed write keeps the source open.
    if (!name_.empty() && changed_ && !write()) return report(result, CFG_FAIL, S_FALSE);
    aboutToChange();
    // Dropping the document is what makes a later Close report CFG_NODATASOURCE.
    doc_.reset();
    closeLock();
    name_.clear();
    hostPath_.clear();
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgXmlSource::CreateSection(std::u16string_view parent, std::u16string_view name,
                                    SHORT* result) {
    if (!isOpen()) return noSource(result);
    aboutToChange();
    xmlNode* const section = doc_->resolvePath(parent);
    // A parent path that does not resolve gives CFG_INVALIDSECTION, not CFG_FAIL.
    if (!section) return report(result, CFG_INVALIDSECTION, S_FALSE);
    bool created = false;
    if (!doc_->findOrCreateChild(section, name, &created)) return report(result, CFG_FAIL, S_FALSE);
    // An existing child is reused and does not set changed_; the OR keeps a change that was
    // already pending.
    changed_ |= created;
    return changed(result);
}

HRESULT CfgXmlSource::DeleteSection(std::u16string_view parent, std::u16string_view name,
                                    SHORT* result) {
    if (!isOpen()) return noSource(result);
    aboutToChange();
    xmlNode* section = doc_->resolvePath(parent);
    xmlNode* const child = section ? xml::findChild(section, name) : nullptr;
    // A missing parent and a missing child both report CFG_INVALIDSECTION.
    if (!child) return report(result, CFG_INVALIDSECTION, S_FALSE);
    xml::removeNode(child);
    changed_ = true;
    return changed(result);
}

HRESULT CfgXmlSource::GetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string* value) {
    value->clear();
    if (!isOpen()) return S_FALSE;
    // Lookups are cached, misses included: an entry with found false answers S_FALSE without
    // resolving the path again.
    if (const xml::KeyIndex::Entry* known = index_.find(section, key)) {
        if (!known->found) return S_FALSE;
        *value = known->value;
        return S_OK;
    }
    xmlNode* const node = doc_->resolvePath(section);
    xmlNode* const element = node ? keyElement(node, key) : nullptr;
    xmlNode* const text = element ? xml::firstText(element) : nullptr;
    if (!text) {
        // remember is called only after a find for this same section and key has failed, with no
        // lookup in between.
        index_.remember({false, {}});
        return S_FALSE;
    }
    *value = xml::textOf(text);
    index_.remember({true, *value});
    return S_OK;
}

HRESULT CfgXmlSource::SetValue(std::u16string_view section, std::u16string_view key,
                               std::u16string_view text, int, SHORT* result) {
    if (!isOpen()) return noSource(result);
    aboutToChange();
    xmlNode* const node = doc_->resolvePath(section);
    if (!node) return report(result, CFG_INVALIDSECTION, S_FALSE);
    // Checked before an element is created for it, so a refused text leaves nothing behind.
    if (!xml::isValidText(text)) return report(result, CFG_FAIL, S_FALSE);
    bool created = false;
    // Setting text marks the document changed even when the text is the same as before.
    xmlNode* element = key.empty() ? node : doc_->findOrCreateChild(node, key, &created);
    if (!element || !xml::setText(element, text)) return report(result, CFG_FAIL, S_FALSE);
    changed_ = true;
    return changed(result);
}

HRESULT CfgXmlSource::CreateKey(std::u16string_view section, std::u16string_view key,
                                std::u16string_view text, SHORT* result) {
    if (!isOpen()) return noSource(result);
    aboutToChange();
    xmlNode* const node = doc_->resolvePath(section);
    if (!node) return report(result, CFG_INVALIDSECTION, S_FALSE);
    if (!xml::isValidText(text)) return report(result, CFG_FAIL, S_FALSE);
    bool created = false;
    xmlNode* element = doc_->findOrCreateChild(node, key, &created);
    if (!element) return report(result, CFG_FAIL, S_FALSE);
    changed_ |= created;
    // An existing key keeps its value when no initial text is given.
    if (!text.empty()) {
        if (!xml::setText(element, text)) return report(result, CFG_FAIL, S_FALSE);
        changed_ = true;
    }
    return changed(result);
}

HRESULT CfgXmlSource::DeleteKey(std::u16string_view section, std::u16string_view key,
                                SHORT* result) {
    if (!isOpen()) return noSource(result);
    aboutToChange();
    xmlNode* node = doc_->resolvePath(section);
    xmlNode* const element = node ? xml::findChild(node, key) : nullptr;
    // A missing key reports CFG_INVALIDSECTION, the same code as a missing section.
    if (!element) return report(result, CFG_INVALIDSECTION, S_FALSE);
    xml::removeNode(element);
    changed_ = true;
    return changed(result);
}

HRESULT CfgXmlSource::EnumChilds(std::u16string_view section, CfgItemList* items) {
    if (!isOpen()) return S_FALSE;
    xmlNode* const node = doc_->resolvePath(section);
    if (!node) return S_FALSE;
    for (xmlNode* child = node->children; child; child = child->next) {
        // Text, comment and other non-element children are skipped.
        if (child->type != XML_ELEMENT_NODE) continue;
        CfgItemData item;
        item.name = xml::localNameOf(child);
        if (xmlNode* const text = xml::firstText(child)) {
            const std::u16string value = xml::textOf(text);
            // An element without a text child stays a section with VT_EMPTY. One whose first text
            // is empty is also a section, but its value comes from typedTextValue. For example, an
            // element with text 5 becomes a key whose value is typedTextValue of "5".
            item.itemType = value.empty() ? 0 : 1;
            item.value = typedTextValue(value);
        }
        items->push_back(std::move(item));
    }
    return S_OK;
}

HRESULT CfgXmlSource::Commit(SHORT* result) {
    // Without a source the result is CFG_NODATASOURCE but the HRESULT is still S_OK.
    if (!isOpen()) return report(result, CFG_NODATASOURCE, S_OK);
    // The file is saved even when nothing has changed.
    if (!write()) return report(result, CFG_FAIL, S_FALSE);
    return report(result, CFG_SUCCESS, S_OK);
}

HRESULT CfgXmlSource::GetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                std::vector<Variant>* values) {
    if (!isOpen()) return S_FALSE;
    xmlNode* const node = doc_->resolvePath(section);
    // A section that does not resolve appends nothing, so values stays shorter than names.
    if (!node) return S_FALSE;
    for (const std::u16string& name : names) {
        xmlNode* const element = keyElement(node, name);
        xmlNode* const text = element ? xml::firstText(element) : nullptr;
        // Each name appends exactly one value, so the i-th value always matches the i-th name.
        values->push_back(text ? typedTextValue(xml::textOf(text)) : Variant());
    }
    return S_OK;
}

HRESULT CfgXmlSource::SetValues(std::u16string_view section,
                                const std::vector<std::u16string>& names,
                                const std::vector<Variant>& values, SHORT* result) {
    *result = CFG_FAIL;
    if (!isOpen()) return S_FALSE;
    aboutToChange();
    xmlNode* const node = doc_->resolvePath(section);
    if (!node) return report(result, CFG_INVALIDSECTION, S_FALSE);
    int set = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool created = false;
        xmlNode* element =
            names[i].empty() ? node : doc_->findOrCreateChild(node, names[i], &created);
        changed_ |= created;
        if (!element || i >= values.size() || values[i].vt == kova::com::VT_EMPTY) continue;
        std::u16string text;
        if (!variantToText(values[i], &text) || !xml::setText(element, text)) continue;
        changed_ = true;
        ++set;
    }
    // For example, names {a, b} with values {5} set a and only create b; set is 1, so the result
    // is CFG_UPDATENEEDCOMMIT. When set stays 0, the result stays CFG_FAIL even if elements were
    // created.
    if (set == 0) return S_FALSE;
    return changed(result);
}

}  // namespace setstore
