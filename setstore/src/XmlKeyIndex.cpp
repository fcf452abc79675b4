// The key look-up memo of the XML source.
#include "XmlKeyIndex.h"

namespace setstore::xml {

namespace {

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The path's non-empty components, folded, each followed by a backslash; then a NUL (which no
// element name holds) and the folded key.
void normalise(std::u16string_view section, std::u16string_view key, std::u16string* out) {
    out->clear();
    bool inComponent = false;
    for (char16_t c : section) {
        if (c == u'\\') {
            if (inComponent) out->push_back(u'\\');
            inComponent = false;
        } else {
            out->push_back(fold(c));
            inComponent = true;
        }
    }
    if (inComponent) out->push_back(u'\\');
    out->push_back(u'\0');
    for (char16_t c : key) out->push_back(fold(c));
}

}  // namespace

const KeyIndex::Entry* KeyIndex::find(std::u16string_view section, std::u16string_view key) {
    normalise(section, key, &lookup_);
    const auto it = entries_.find(lookup_);
    return it == entries_.end() ? nullptr : &it->second;
}

void KeyIndex::remember(Entry entry) {
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(lookup_, std::move(entry));
}

}  // namespace setstore::xml
