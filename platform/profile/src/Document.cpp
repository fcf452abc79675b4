// Parsing of profile files: "[section]" headers, "key=value" entries, ";" comments and blank
// lines, each line remembered with its own line end so a rewrite can keep every other line as is.
#include "Document.h"

#include "kova/text.h"

namespace kova::profile::detail {

namespace {

// Besides space and tab, stray CR, VT, FF and Ctrl-Z count as blanks, so a CR left inside a line
// or an end-of-file mark never becomes part of a name or value.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A';
}

// Position of the last ']' of `s` that is a character of its own (not the second byte of a
// two-byte character), or npos.
std::size_t lastClosingBracket(std::string_view s, int codePage) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lead byte and the byte after it form one character, which is skipped whole; in code
        // page 936 a trailing byte equal to ']' therefore cannot close the name.
        if (text::isLeadByte(static_cast<unsigned char>(s[i]), codePage)) {
            ++i;
            continue;
        }
        if (s[i] == ']') found = i;
    }
    return found;
}

// Only a matching pair is removed: "\"x\"" gives x, "\"\"" gives an empty value, and "'x\"" or a
// lone quote stay as they are.
std::string_view withoutQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::size_t NameHash::operator()(std::string_view name) const noexcept {
    std::size_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : name) {
        // Each byte is folded before it is mixed in, so "Setup" and "SETUP" hash alike and land
        // where NameEqual can compare them.
        h ^= static_cast<unsigned char>(text::foldAsciiChar(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    return text::equalsIgnoreAsciiCase(a, b, codePage);
}

std::shared_ptr<const Document> Document::parse(FileEncoding encoding, std::string text,
                                                int codePage) {
    // Built in place: the names are views into text_, so the document never moves.
    return std::shared_ptr<const Document>(new Document(encoding, std::move(text), codePage));
}

Document::Document(FileEncoding encoding, std::string text, int codePage)
    : encoding_(encoding),
      nameCodePage_(encoding == FileEncoding::kAnsi ? codePage : text::kCodePageUtf8),
      text_(std::move(text)),
      sectionIndex_(0, NameHash{}, NameEqual{nameCodePage_}) {
    // split must come first: classify reads the lines it records.
    split();
    classify();
}

void Document::split() {
    bool sawEnd = false;
    // Each line keeps its own end. For "a\r\nb" the lines are {0, 1, end 2} and {3, 1, end 0}.
    // Text that ends in '\n' gets no empty last line, and empty text gives no lines at all.
    for (std::size_t pos = 0; pos < text_.size();) {
        const std::size_t nl = text_.find('\n', pos);
        Line line;
        line.begin = pos;
        if (nl == std::string::npos) {
            line.length = text_.size() - pos;
            pos = text_.size();
        } else {
            line.length = nl - pos;
            line.endLength = 1;
            // A CR is counted in the line end only when it directly precedes the LF.
            if (line.length > 0 && text_[nl - 1] == '\r') {
                --line.length;
                ++line.endLength;
            }
            pos = nl + 1;
            // Only the first line end decides preferredEnd_; a file without any LF keeps the
            // default CR LF.
            if (!sawEnd) {
                preferredEnd_ = line.endLength == 2 ? "\r\n" : "\n";
                sawEnd = true;
            }
        }
        lines_.push_back(line);
    }
}

void Document::classify() {
    Section* current = nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view content = trimBlanks(line(i));
        Line& info = lines_[i];
        if (content.empty()) {
            info.kind = LineKind::kBlank;
            continue;
        }
        if (content.front() == ';') {
            info.kind = LineKind::kComment;
            continue;
        }
        if (content.front() == '[') {
            // "[name]": the name runs to the last ']'; a line without one is an ordinary entry.
            if (const auto close = lastClosingBracket(content, nameCodePage_);
                close != std::string_view::npos) {
                info.kind = LineKind::kSection;
                // The previous section ends where this header starts; the last section keeps
                // lines_.size().
                if (current) current->end = i;
                Section& s = sections_.emplace_back();
                // For "[a]b]" the name runs to the last ']' and is "a]b".
                s.name = trimBlanks(content.substr(1, close - 1));
                s.header = i;
                s.end = lines_.size();
                s.keys = NameIndex(0, NameHash{}, NameEqual{nameCodePage_});
                // The index holds positions, not pointers, because sections_ can reallocate as it
                // grows. try_emplace leaves an earlier section of the same name in place, so
                // lookups always reach the first one.
                sectionIndex_.try_emplace(s.name, sections_.size() - 1);
                current = &s;
                continue;
            }
        }
        info.kind = LineKind::kEntry;
        if (!current) continue;  // lines before the first section belong to no section
        Entry e;
        e.line = i;
        // Only the first '=' splits the line, so the value may itself contain '='.
        if (const auto eq = content.find('='); eq != std::string_view::npos) {
            e.name = trimBlanks(content.substr(0, eq));
            e.rawValue = trimBlanks(content.substr(eq + 1));
            e.value = withoutQuotes(e.rawValue);
            e.hasValue = true;
            // Again the first entry of a name wins; later duplicates stay in entries but are not
            // indexed.
            current->keys.try_emplace(e.name, current->entries.size());
        } else {
            // Without '=' the whole trimmed line is kept as the name with hasValue false, so
            // getSection lists it but no key lookup finds it.
            e.name = content;
        }
        current->entries.push_back(e);
    }
}

std::string_view Document::line(std::size_t i) const {
    return std::string_view(text_).substr(lines_[i].begin, lines_[i].length);
}

std::string_view Document::lineEnd(std::size_t i) const {
    // A last line without an end yields "" here, because its endLength is 0.
    return std::string_view(text_).substr(lines_[i].begin + lines_[i].length, lines_[i].endLength);
}

std::string_view Document::lineWithEnd(std::size_t i) const {
    return std::string_view(text_).substr(lines_[i].begin, lines_[i].length + lines_[i].endLength);
}

const Section* Document::find(std::string_view section) const {
    const auto it = sectionIndex_.find(section);
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const Entry* Document::find(const Section& section, std::string_view key) const {
    const auto it = section.keys.find(key);
    return it == section.keys.end() ? nullptr : &section.entries[it->second];
}

std::vector<std::string_view> Document::sectionNames() const {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (find(sections_[i].name) == &sections_[i]) names.push_back(sections_[i].name);
    return names;
}

}  // namespace kova::profile::detail
