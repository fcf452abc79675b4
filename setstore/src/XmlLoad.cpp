// Parsing configuration files: the attribute bound, libxml2 options, the tree's normal form and
// the file's encoding.
#include "XmlLoad.h"

#include <libxml/parser.h>

#include <cstdint>
#include <mutex>

#include "kova/encoder.h"

namespace setstore::xml::detail {

namespace {

// The raw bytes as a sequence of code units of one width and byte order.
class Units {
  public:
    // at() yields 0x100, which no byte equals, past the end, so a short input matches no pattern
    // and stays at one byte per unit. The four-byte patterns come before the two-byte ones because
    // the UTF-32LE mark begins with the UTF-16LE mark. A byte-order mark is skipped through start;
    // a bare '<' pattern only sets width and order.
    explicit Units(std::string_view bytes) : bytes_(bytes) {
        const auto at = [&](std::size_t i) {
            return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
        };
        if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) {
            set(4, false, 4);
        } else if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) {
            set(4, true, 4);
        } else if (at(0) == 0xFF && at(1) == 0xFE) {
            set(2, false, 2);
        } else if (at(0) == 0xFE && at(1) == 0xFF) {
            set(2, true, 2);
        } else if (at(0) == '<' && at(1) == 0 && at(2) == 0 && at(3) == 0) {
            set(4, false, 0);
        } else if (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == '<') {
            set(4, true, 0);
        } else if (at(0) == '<' && at(1) == 0) {
            set(2, false, 0);
        } else if (at(0) == 0 && at(1) == '<') {
            set(2, true, 0);
        }
    }
    // A trailing partial unit is left out by the integer division.
    std::size_t size() const { return (bytes_.size() - start_) / width_; }
    // Bytes are combined most significant first, which for little-endian is the unit's last byte.
    // Example: UTF-16LE bytes 3C 00 read byte 1 (00) then byte 0 (3C), giving 0x3C, '<'.
    std::uint32_t operator[](std::size_t i) const {
        std::uint32_t v = 0;
        const std::size_t base = start_ + i * width_;
        for (std::size_t k = 0; k < width_; ++k) {
            const auto b =
                static_cast<unsigned char>(bytes_[base + (bigEndian_ ? k : width_ - 1 - k)]);
            v = (v << 8) | b;
        }
        return v;
    }
    bool matches(std::size_t i, std::string_view literal) const {
        // A literal that would run past the last unit does not match.
        if (i + literal.size() > size()) return false;
        for (std::size_t k = 0; k < literal.size(); ++k)
            if ((*this)[i + k] != static_cast<unsigned char>(literal[k])) return false;
        return true;
    }

  private:
    void set(std::size_t width, bool bigEndian, std::size_t start) {
        width_ = width;
        bigEndian_ = bigEndian;
        start_ = start;
    }
    std::string_view bytes_;
    std::size_t width_ = 1;
    bool bigEndian_ = false;
    std::size_t start_ = 0;
};

// Index just past `terminator` from i, or the end.
std::size_t skipPast(const Units& u, std::size_t i, std::string_view terminator) {
    for (; i < u.size(); ++i)
        if (u.matches(i, terminator)) return i + terminator.size();
    // Without the terminator the scan ends at the end of the input.
    return u.size();
}

bool isQuote(std::uint32_t c) {
    return c == '"' || c == '\'';
}

// A document type declaration from i (just past "<!"): entity values may hold markup, so an
// '=' inside one quoted string counts as an attribute as in a tag. Returns the index after it,
// or npos when a quoted string holds too many.
std::size_t skipDeclaration(const Units& u, std::size_t i, int limit) {
    // Brackets follow the internal subset, so a '>' closing a declaration inside it does not end
    // the whole declaration.
    int brackets = 0;
    while (i < u.size()) {
        const std::uint32_t c = u[i];
        if (isQuote(c)) {
            // Counted per quoted string; each string starts again from zero.
            int equals = 0;
            for (++i; i < u.size() && u[i] != c; ++i)
                if (u[i] == '=' && ++equals > limit) return std::string_view::npos;
            ++i;
        } else if (u.matches(i, "<!--")) {
            i = skipPast(u, i + 4, "-->");
        } else if (u.matches(i, "<?")) {
            i = skipPast(u, i + 2, "?>");
        } else if (c == '[') {
            ++brackets, ++i;
        } else if (c == ']') {
            --brackets, ++i;
        } else if (c == '>' && brackets <= 0) {
            return i + 1;
        } else {
            ++i;
        }
    }
    return i;
}

// Only the four XML white-space characters count; a text node without content is not blank.
bool isBlankText(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE || !node->content) return false;
    for (const xmlChar* p = node->content; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

}  // namespace

// Each '=' outside quoted values in a tag counts as one attribute; comments, CDATA sections and
// processing instructions are skipped so their '=' signs do not count. Example: <a x="1=2" y='3'>
// counts two.
bool attributesWithin(std::string_view bytes, int limit) {
    const Units u(bytes);
    std::size_t i = 0;
    while (i < u.size()) {
        if (u[i] != '<') {
            ++i;
        } else if (u.matches(i, "<!--")) {
            i = skipPast(u, i + 4, "-->");
        } else if (u.matches(i, "<![CDATA[")) {
            i = skipPast(u, i + 9, "]]>");
        } else if (u.matches(i, "<?")) {
            i = skipPast(u, i + 2, "?>");
        } else if (u.matches(i, "<!")) {
            i = skipDeclaration(u, i + 2, limit);
            // npos means a quoted string in the declaration went over the limit.
            if (i == std::string_view::npos) return false;
        } else {
            // A tag: each attribute needs its '=' outside quoted values.
            int equals = 0;
            std::uint32_t quote = 0;
            for (++i; i < u.size(); ++i) {
                const std::uint32_t c = u[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (isQuote(c)) {
                    quote = c;
                } else if (c == '=') {
                    if (++equals > limit) return false;
                } else if (c == '>') {
                    break;
                }
            }
            ++i;
        }
    }
    return true;
}

xmlDoc* parse(std::string_view bytes) {
    // xmlCtxtReadMemory takes its size as int, so larger inputs are refused rather than cut.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    // libxml2 must be initialised once before threads use it; its own first-use initialisation
    // is not safe when two threads parse at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, xmlInitParser);
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    // Entities expanded as XML says; nothing fetched (no external DTD or entity, no network);
    // no messages on standard error (the result code is the report).
    const int options = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    nullptr, options);
    // A tree is kept only when the parser marked the input well-formed.
    if (doc && !ctxt->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

bool normalise(xmlDoc* doc, int maxDepth) {
    xmlNode* const root = xmlDocGetRootElement(doc);
    if (!root) return false;
    // Pre-order walk without recursion.
    xmlNode* node = root;
    int depth = 1;
    for (;;) {
        // Entities are expanded on parse, so any entity reference left in the tree refuses the
        // file.
        if (node->type == XML_ENTITY_REF_NODE) return false;
        if (node->type == XML_ELEMENT_NODE) {
            // With the document element at depth 1, an element at kMaxDepth is allowed and one
            // below it refuses the file.
            if (depth > maxDepth) return false;
            // Only elements are descended into; attributes are not children and are not walked.
            if (node->children) {
                node = node->children;
                ++depth;
                continue;
            }
        }
        // Climbs until a sibling is found, freeing blank text nodes as they are left.
        for (;;) {
            // Reaching the root again means every node below it has been visited; its own siblings
            // are never looked at.
            if (node == root) return true;
            // next and parent are read before the node may be freed below.
            xmlNode* const next = node->next;
            xmlNode* const parent = node->parent;
            if (isBlankText(node)) {
                xmlUnlinkNode(node);
                xmlFreeNode(node);
            }
            if (next) {
                node = next;
                break;
            }
            node = parent;
            --depth;
        }
    }
}

std::optional<FileEncoding> fileEncodingOf(std::string_view bytes, const xmlDoc* doc) {
    const auto starts = [&](std::string_view prefix) {
        return bytes.substr(0, prefix.size()) == prefix;
    };
    const char* declared = reinterpret_cast<const char*>(doc->encoding);
    // A UTF-8 mark with a declaration naming another encoding refuses the file; otherwise the mark
    // is kept to be written again and the encoding stays UTF-8.
    if (starts("\xEF\xBB\xBF")) {
        if (declared && !kova::text::isUtf8EncodingName(declared)) return std::nullopt;
        return FileEncoding{"\xEF\xBB\xBF", ""};
    }
    const std::string bom32le("\xFF\xFE\0\0", 4);
    const std::string bom32be("\0\0\xFE\xFF", 4);
    // A file recognised by its '<' pattern without a mark still gets the mark returned, so it is
    // written back with one.
    if (starts(bom32le) || starts(std::string_view("<\0\0\0", 4)))
        return FileEncoding{bom32le, "UTF-32LE"};
    if (starts(bom32be) || starts(std::string_view("\0\0\0<", 4)))
        return FileEncoding{bom32be, "UTF-32BE"};
    if (starts("\xFF\xFE") || starts(std::string_view("<\0", 2)))
        return FileEncoding{"\xFF\xFE", "UTF-16LE"};
    if (starts("\xFE\xFF") || starts(std::string_view("\0<", 2)))
        return FileEncoding{"\xFE\xFF", "UTF-16BE"};
    // With no mark and no wide '<' pattern, a missing declaration or a UTF-8 name means UTF-8
    // without a mark; any other declared name becomes the encoding to write in.
    if (!declared || kova::text::isUtf8EncodingName(declared)) return FileEncoding{};
    return FileEncoding{"", declared};
}

}  // namespace setstore::xml::detail
