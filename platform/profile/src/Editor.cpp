// Line-level rewriting of profile files for the write functions.
#include "Editor.h"

#include "kova/text.h"

namespace kova::profile::detail {

namespace {

// Builds the new text: copies ranges of the old lines as they are and adds new ones.
class Rewriter {
  public:
    explicit Rewriter(const Document& doc) : doc_(doc) { out_.reserve(doc.text().size() + 64); }

    void copy(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) out_.append(doc_.lineWithEnd(i));
    }
    // A new line with the file's line end; a last line that had none gets one first.
    void add(std::string_view content) {
        if (!out_.empty() && out_.back() != '\n') out_.append(doc_.preferredLineEnd());
        out_.append(content).append(doc_.preferredLineEnd());
    }
    // Line `i` with new content and its old line end.
    void replace(std::size_t i, std::string_view content) {
        out_.append(content).append(doc_.lineEnd(i));
    }
    void addSection(std::string_view name) { add(std::string("[").append(name).append("]")); }

    std::optional<std::string> result() && {
        if (out_ == doc_.text()) return std::nullopt;
        return std::move(out_);
    }

  private:
    const Document& doc_;
    std::string out_;
};

std::string entryLine(std::string_view key, std::string_view value) {
    return std::string(key).append("=").append(value);
}

// One past the section's last line that is not blank (the header at least).
std::size_t endOfContent(const Document& doc, const Section& s) {
    std::size_t end = s.end;
    while (end > s.header + 1 && doc.kind(end - 1) == LineKind::kBlank) --end;
    return end;
}

bool sameName(const Document& doc, std::string_view a, std::string_view b) {
    return text::equalsIgnoreAsciiCase(a, b, doc.nameCodePage());
}

}  // namespace

std::optional<std::string> setValue(const Document& doc, std::string_view section,
                                    std::string_view key, std::string_view value) {
    Rewriter out(doc);
    const Section* s = doc.find(section);
    if (!s) {
        out.copy(0, doc.lineCount());
        out.addSection(section);
        out.add(entryLine(key, value));
    } else if (const Entry* e = doc.find(*s, key)) {
        // Keep the line's indentation and the key as the file spells it.
        const std::string_view line = doc.line(e->line);
        const auto nameEnd =
            static_cast<std::size_t>(e->name.data() - line.data()) + e->name.size();
        out.copy(0, e->line);
        out.replace(e->line, entryLine(line.substr(0, nameEnd), value));
        out.copy(e->line + 1, doc.lineCount());
    } else {
        const std::size_t at = endOfContent(doc, *s);
        out.copy(0, at);
        out.add(entryLine(key, value));
        out.copy(at, doc.lineCount());
    }
    return std::move(out).result();
}

std::optional<std::string> deleteKey(const Document& doc, std::string_view section,
                                     std::string_view key) {
    const Section* s = doc.find(section);
    if (!s) return std::nullopt;
    Rewriter out(doc);
    std::size_t next = 0;
    for (const Entry& e : s->entries) {
        if (!e.hasValue || !sameName(doc, e.name, key)) continue;
        out.copy(next, e.line);
        next = e.line + 1;
    }
    out.copy(next, doc.lineCount());
    return std::move(out).result();
}

std::optional<std::string> deleteSection(const Document& doc, std::string_view section) {
    Rewriter out(doc);
    std::size_t next = 0;
    for (const Section& s : doc.sections()) {
        if (!sameName(doc, s.name, section)) continue;
        out.copy(next, s.header);
        next = s.end;
    }
    out.copy(next, doc.lineCount());
    return std::move(out).result();
}

std::optional<std::string> replaceSection(const Document& doc, std::string_view section,
                                          const std::vector<std::string>& entries) {
    Rewriter out(doc);
    const Section* s = doc.find(section);
    if (!s) {
        out.copy(0, doc.lineCount());
        out.addSection(section);
        for (const auto& entry : entries) out.add(entry);
        return std::move(out).result();
    }
    const std::size_t tail = endOfContent(doc, *s);
    std::size_t firstEntry = s->header + 1;
    while (firstEntry < tail && doc.kind(firstEntry) != LineKind::kEntry) ++firstEntry;
    out.copy(0, firstEntry);
    for (const auto& entry : entries) out.add(entry);
    out.copy(tail, doc.lineCount());
    return std::move(out).result();
}

}  // namespace kova::profile::detail
