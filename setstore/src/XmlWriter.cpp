// The XML source's serializer: an iterative walk (no recursion, so depth costs no stack) that
// hands the output to the file every few kilobytes.
#include "XmlWriter.h"

#include <errno.h>

#include <cstdio>
#include <string_view>

#include "XmlLoad.h"
#include "kova/encoder.h"
#include "kova/replace_file.h"

namespace setstore::xml::detail {

namespace {

// Once the buffer reaches this many bytes it is written out; the check follows each append, so one
// write can carry somewhat more than this.
constexpr std::size_t kFlushAt = 64 * 1024;

// libxml2 leaves optional strings null; null maps to an empty view so callers can append it
// without a check.
std::string_view view(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Fallback for the encoder in text and attribute values: a code point the encoding cannot hold
// becomes a hexadecimal reference, e.g. U+20AC becomes "&#x20AC;". Sixteen bytes hold the longest,
// "&#x10FFFF;", with its NUL. It never refuses.
bool characterReference(char32_t cp, std::string* out) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(cp));
    *out = buf;
    return true;
}

// Encoded output on its way to the file. The first failure sticks; later calls do nothing.
class Sink {
  public:
    // The byte-order mark goes into the buffer first and unencoded, so it leads the file. An
    // encoding the encoder does not accept records EINVAL, and every later call then does nothing.
    Sink(const FileEncoding& encoding, int fd) : encoder_(encoding.encoding), fd_(fd) {
        if (!encoder_.valid()) error_ = EINVAL;
        buffer_ = encoding.bom;
    }
    // Markup and names: must be encodable as they are.
    void markup(std::string_view utf8) {
        // Markup gets no reference fallback: any character the encoding lacks fails the whole
        // write with EILSEQ.
        if (!error_ && !encoder_.append(utf8, &buffer_)) error_ = EILSEQ;
        flushIfFull();
    }
    // Character data: what the encoding lacks becomes a character reference.
    void escaped(std::string_view utf8, bool attribute) {
        // Bytes are scanned one at a time, since in UTF-8 the ASCII bytes matched below never
        // occur inside a multi-byte sequence. Runs between special bytes go through text(); e.g.
        // "a<b" gives text("a"), then "&lt;", then text("b") after the loop.
        std::size_t from = 0;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const char* entity = nullptr;
            switch (utf8[i]) {
                case '&':
                    entity = "&amp;";
                    break;
                case '<':
                    entity = "&lt;";
                    break;
                case '>':
                    entity = "&gt;";
                    break;
                // A literal carriage return would become a line feed under the parser's
                // end-of-line handling when the file is read again.
                case '\r':
                    entity = "&#13;";
                    break;
                // A quote only needs escaping inside the double-quoted attribute values written
                // here.
                case '"':
                    entity = attribute ? "&quot;" : nullptr;
                    break;
                // A parser turns a literal tab or line feed in an attribute value into a space, so
                // there they are kept as references; in element text they stay literal.
                case '\t':
                    entity = attribute ? "&#9;" : nullptr;
                    break;
                case '\n':
                    entity = attribute ? "&#10;" : nullptr;
                    break;
                default:
                    break;
            }
            if (!entity) continue;
            text(utf8.substr(from, i - from));
            markup(entity);
            from = i + 1;
        }
        text(utf8.substr(from));
    }
    // One tab per level of nesting.
    void indent(int depth) {
        for (int i = 0; i < depth; ++i) markup("\t");
    }
    void fail(int error) {
        if (!error_) error_ = error;
    }
    // Writes whatever is left below the threshold, unless a failure is already recorded, and
    // returns 0 or the first error from any step.
    int finish() {
        if (!error_) error_ = kova::fs::writeAll(fd_, buffer_);
        buffer_.clear();
        return error_;
    }

  private:
    // Like markup, except that characters the encoding lacks become references through
    // characterReference.
    void text(std::string_view utf8) {
        if (!error_ && !encoder_.append(utf8, &buffer_, characterReference)) error_ = EILSEQ;
        flushIfFull();
    }
    void flushIfFull() {
        if (error_ || buffer_.size() < kFlushAt) return;
        error_ = kova::fs::writeAll(fd_, buffer_);
        buffer_.clear();
    }

    kova::text::Encoder encoder_;
    int fd_;
    std::string buffer_;
    int error_ = 0;
};

// A prefixed namespace gives "prefix:name"; a default namespace (null prefix) or none gives the
// bare name.
std::string qualifiedName(const xmlNode* node) {
    std::string name;
    if (node->ns && node->ns->prefix) name.append(view(node->ns->prefix)).push_back(':');
    return name.append(view(node->name));
}

std::string qualifiedName(const xmlAttr* attr) {
    std::string name;
    if (attr->ns && attr->ns->prefix) name.append(view(attr->ns->prefix)).push_back(':');
    return name.append(view(attr->name));
}

// The version defaults to 1.0. The encoding pseudo-attribute appears only when the document
// records one, and standalone is written only for the values 1 and 0; any other value writes
// nothing.
void writeDeclaration(const xmlDoc* doc, Sink& out) {
    out.markup("<?xml version=\"");
    out.markup(doc->version ? view(doc->version) : "1.0");
    out.markup("\"");
    if (doc->encoding) {
        out.markup(" encoding=\"");
        out.markup(view(doc->encoding));
        out.markup("\"");
    }
    if (doc->standalone == 1) out.markup(" standalone=\"yes\"");
    if (doc->standalone == 0) out.markup(" standalone=\"no\"");
    out.markup("?>");
}

// Leaves the tag open: the caller adds " />" or ">" depending on the children. Namespace
// declarations on the node come before its attributes.
void writeStartTag(const xmlDoc* doc, const xmlNode* node, Sink& out) {
    out.markup("<");
    out.markup(qualifiedName(node));
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
        out.markup(" xmlns");
        if (ns->prefix) {
            out.markup(":");
            out.markup(view(ns->prefix));
        }
        out.markup("=\"");
        out.escaped(view(ns->href), true);
        out.markup("\"");
    }
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        out.markup(" ");
        out.markup(qualifiedName(a));
        out.markup("=\"");
        // The value is held as the attribute's child nodes. They are joined into a new string here
        // and freed once it is escaped.
        xmlChar* value = xmlNodeListGetString(const_cast<xmlDoc*>(doc), a->children, 1);
        out.escaped(view(value), true);
        xmlFree(value);
        out.markup("\"");
    }
}

void writeEndTag(const xmlNode* node, Sink& out) {
    out.markup("</");
    out.markup(qualifiedName(node));
    out.markup(">");
}

// Content goes out as markup, so a character the encoding lacks fails with EILSEQ, since a
// character reference is not recognised inside CDATA.
void writeCData(const xmlNode* node, Sink& out) {
    out.markup("<![CDATA[");
    out.markup(view(node->content));
    out.markup("]]>");
}

// Comments, processing instructions and the document type declaration.
void writeOther(const xmlDoc* doc, const xmlNode* node, Sink& out) {
    if (node->type == XML_COMMENT_NODE) {
        out.markup("<!--");
        out.markup(view(node->content));
        out.markup("-->");
    } else if (node->type == XML_PI_NODE) {
        out.markup("<?");
        out.markup(view(node->name));
        if (node->content && *node->content) {
            out.markup(" ");
            out.markup(view(node->content));
        }
        out.markup("?>");
    } else if (node->type == XML_DTD_NODE) {
        // libxml2 dumps the whole declaration into a temporary buffer, which is then passed
        // through the encoder. An allocation failure is recorded as ENOMEM.
        xmlBuffer* buffer = xmlBufferCreate();
        if (!buffer) return out.fail(ENOMEM);
        xmlNodeDump(buffer, const_cast<xmlDoc*>(doc), const_cast<xmlNode*>(node), 0, 0);
        out.markup(view(xmlBufferContent(buffer)));
        xmlBufferFree(buffer);
    }
}

// Any node type not listed here is passed over in the walk without output.
bool isWritten(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
        case XML_DTD_NODE:
            return true;
        default:
            return false;
    }
}

}  // namespace

int writeDocument(const xmlDoc* doc, const FileEncoding& encoding, int fd) {
    Sink out(encoding, fd);
    // kNewline and kIndent say whether the next element, other node or end tag starts on its own
    // line and is indented. Text or CDATA just written clears both, so what follows stays on the
    // same line and mixed content keeps its exact characters.
    enum : unsigned { kNewline = 1, kIndent = 2 };
    // A file without a declaration gets one, as files written here always have.
    writeDeclaration(doc, out);
    unsigned layout = kNewline | kIndent;
    const auto lineStart = [&](int depth) {
        if (layout & kNewline) out.markup("\n");
        if (layout & kIndent) out.indent(depth);
    };
    // The walk starts at the document's top-level nodes. Depth counts the open elements and sets
    // the number of tabs.
    const xmlNode* node = doc->children;
    int depth = 0;
    while (node) {
        if (node->type == XML_TEXT_NODE) {
            out.escaped(view(node->content), false);
            layout = 0;
        } else if (node->type == XML_CDATA_SECTION_NODE) {
            writeCData(node, out);
            layout = 0;
        } else if (node->type == XML_ELEMENT_NODE) {
            lineStart(depth);
            writeStartTag(doc, node, out);
            // There are three shapes. An element with no children closes as " />"; one with
            // exactly one text or CDATA child is written inline between its tags; anything else
            // descends into its children.
            const xmlNode* only = node->children;
            if (!only) {
                out.markup(" />");
            } else if (!only->next &&
                       (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
                out.markup(">");
                if (only->type == XML_TEXT_NODE)
                    out.escaped(view(only->content), false);
                else
                    writeCData(only, out);
                writeEndTag(node, out);
            } else {
                out.markup(">");
                // Descends without running the sibling step; this element's end tag is written
                // when the climb below leaves it.
                node = node->children;
                ++depth;
                continue;
            }
            layout = kNewline | kIndent;
        } else if (isWritten(node)) {
            lineStart(depth);
            writeOther(doc, node, out);
            layout = kNewline | kIndent;
        }
        // On to the next sibling, closing the elements left behind.
        while (node) {
            // Climbs until a node with a next sibling is found, closing each element left on the
            // way on its own line, one level shallower. Reaching the document node, which is not
            // an element, ends the walk. E.g. <r><x/><y>v</y></r> gives, after the declaration,
            // "\n<r>", "\n\t<x />", "\n\t<y>v</y>", "\n</r>" and then the final "\n".
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
            if (!node || node->type != XML_ELEMENT_NODE) {
                node = nullptr;
                break;
            }
            --depth;
            lineStart(depth);
            writeEndTag(node, out);
            layout = kNewline | kIndent;
        }
    }
    // The file ends with a line feed after the last end tag or top-level node.
    if (layout & kNewline) out.markup("\n");
    return out.finish();
}

}  // namespace setstore::xml::detail
