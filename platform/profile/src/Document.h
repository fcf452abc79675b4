// One profile file parsed into lines, sections and entries, with lookups by name without regard
// to ASCII case. Immutable once built, so readers on many threads share it without a lock.
// Not for changing a file (Editor.h) or for reading it from disk (FileStore.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FileCodec.h"

namespace kova::profile::detail {

// Names compare without regard to ASCII case. The hash folds every A-Z byte, which makes equal
// names hash alike in every code page; equality knows the two-byte characters of code page 936.
struct NameHash {
    std::size_t operator()(std::string_view name) const noexcept;
};
struct NameEqual {
    int codePage;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
using NameIndex = std::unordered_map<std::string_view, std::size_t, NameHash, NameEqual>;

enum class LineKind { kBlank, kComment, kSection, kEntry };

// A line inside a section that is neither blank nor a comment. "name=value" has a value; a line
// without '=' is kept and listed by getSection, but it is not a key.
struct Entry {
    std::string_view name;      // blanks around it removed
    std::string_view rawValue;  // blanks around it removed, quotes kept
    std::string_view value;     // rawValue without one pair of matching quotes
    bool hasValue = false;
    std::size_t line = 0;
};

struct Section {
    std::string_view name;
    std::size_t header = 0;  // line of "[name]"
    std::size_t end = 0;     // one past the section's last line
    std::vector<Entry> entries;
    NameIndex keys;  // first entry with a value for each key name
};

class Document {
  public:
    // `text` as decodeFile gives it; `codePage` decides which bytes pair up into characters of an
    // ANSI file (only 936 matters).
    static std::shared_ptr<const Document> parse(FileEncoding encoding, std::string text,
                                                 int codePage);

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    FileEncoding encoding() const { return encoding_; }
    // The code page the names were compared in: the ANSI one for ANSI files, else UTF-8.
    int nameCodePage() const { return nameCodePage_; }
    const std::string& text() const { return text_; }

    std::size_t lineCount() const { return lines_.size(); }
    std::string_view line(std::size_t i) const;     // without its line end
    std::string_view lineEnd(std::size_t i) const;  // "\r\n", "\n" or "" for a last line without
    std::string_view lineWithEnd(std::size_t i) const;
    LineKind kind(std::size_t i) const { return lines_[i].kind; }
    // The line end new lines get: the file's first one, CR LF when it has none.
    std::string_view preferredLineEnd() const { return preferredEnd_; }

    // The first section of that name; later ones of the same name are kept but not read.
    const Section* find(std::string_view section) const;
    const Entry* find(const Section& section, std::string_view key) const;
    // Every section header in file order, repeated names included.
    const std::vector<Section>& sections() const { return sections_; }
    // Section names in file order, each name once.
    std::vector<std::string_view> sectionNames() const;

  private:
    struct Line {
        std::size_t begin = 0;
        std::size_t length = 0;
        std::size_t endLength = 0;
        LineKind kind = LineKind::kBlank;
    };

    Document(FileEncoding encoding, std::string text, int codePage);
    void split();
    void classify();

    FileEncoding encoding_;
    int nameCodePage_;
    std::string text_;
    std::string_view preferredEnd_ = "\r\n";
    std::vector<Line> lines_;
    std::vector<Section> sections_;
    NameIndex sectionIndex_;
};

// Blanks around profile names and values: space, tab, stray CR, VT, FF and the old end-of-file
// mark Ctrl-Z.
std::string_view trimBlanks(std::string_view s);

}  // namespace kova::profile::detail
