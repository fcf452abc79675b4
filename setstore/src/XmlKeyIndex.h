// A memo of key look-ups in the XML source's document: for a section path and key name (as
// callers spell them), whether the key has a value and which. Repeated reads of the same keys,
// the common case for configuration, then skip the path walk and the text conversion. Any change
// to the document clears it. Not thread-safe (owned by one CfgXmlSource).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace setstore::xml {

class KeyIndex {
  public:
    struct Entry {
        bool found = false;
        std::u16string value;
    };

    // The remembered outcome for (section, key), or null. Names compare as the document's do
    // (ASCII case folded); empty path components do not count.
    const Entry* find(std::u16string_view section, std::u16string_view key);
    // Remembers the outcome of the (section, key) last passed to find().
    void remember(Entry entry);
    void clear() { entries_.clear(); }

  private:
    // Bounds the memo when callers probe many different names.
    static constexpr std::size_t kMaxEntries = 4096;

    std::u16string lookup_;  // the normalised form of the last find(), reused between calls
    std::unordered_map<std::u16string, Entry> entries_;
};

}  // namespace setstore::xml
