// Loading, writing and path resolution of the XML source's document.
#include "XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "XmlLoad.h"
#include "XmlNames.h"
#include "XmlWriter.h"
#include "kova/encoder.h"
#include "kova/replace_file.h"
#include "kova/text.h"
#include "kova/unique_fd.h"

namespace setstore::xml {

namespace {

// Casts between libxml2's unsigned xmlChar strings and char strings; the bytes are the same.
const char* chars(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}
const xmlChar* xmlChars(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// Whether the element's qualified name (prefix:local) equals the component, ASCII case ignored.
bool sameElementName(const xmlNode* node, std::u16string_view component) {
    // An element without a namespace prefix matches the whole component; one with a prefix only
    // matches a component holding a colon, e.g. "cfg:Item" against prefix cfg and local name Item.
    if (!node->ns || !node->ns->prefix) return sameName(chars(node->name), component);
    const std::size_t colon = component.find(u':');
    return colon != std::u16string_view::npos &&
           sameName(chars(node->ns->prefix), component.substr(0, colon)) &&
           sameName(chars(node->name), component.substr(colon + 1));
}

// Counts the element and its element ancestors; the walk stops at the document node above the
// document element, so that element has depth 1 as kMaxDepth counts it.
int depthOf(const xmlNode* element) {
    int depth = 0;
    for (const xmlNode* n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent) ++depth;
    return depth;
}

bool readWholeFile(const std::string& hostPath, std::string* bytes) {
    // Only a regular file: a folder or a device would make the reader size or block on it.
    const kova::fs::UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG test then refuses
    // it.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Document::Document() = default;
Document::~Document() = default;

bool Document::adopt(xmlDoc* doc, std::string_view rawBytes) {
    // The tree is owned from here even when it is then refused, so the reset below frees it.
    doc_.reset(doc);
    bool ok = doc && detail::normalise(doc, kMaxDepth);
    if (ok) {
        std::optional<detail::FileEncoding> encoding = detail::fileEncodingOf(rawBytes, doc);
        ok = encoding.has_value();
        if (ok) {
            encoding_ = std::move(encoding->encoding);
            bom_ = std::move(encoding->bom);
            // The encoding must also be one the encoder can produce, or the file could be read but
            // never saved.
            ok = kova::text::Encoder(encoding_).valid();
        }
    }
    // Any failed step leaves no tree, which is what root() and isOpen-style checks test.
    if (!ok) doc_.reset();
    return ok;
}

bool Document::loadText(std::string_view text) {
    doc_.reset();
    // The attribute bound is checked on the raw bytes before libxml2 builds anything.
    if (!detail::attributesWithin(text, kMaxAttributes)) return false;
    return adopt(detail::parse(text), text);
}

bool Document::loadFile(const std::string& hostPath) {
    // Cleared first so an unreadable file leaves no tree rather than the previous one.
    doc_.reset();
    std::string bytes;
    return readWholeFile(hostPath, &bytes) && loadText(bytes);
}

bool Document::save(const std::string& hostPath) const {
    if (!doc_) return false;
    const detail::FileEncoding encoding{bom_, encoding_};
    kova::fs::ReplaceOptions options;
    options.syncFolder = true;
    // replaceFileContents reports success as 0; the file is written with the byte-order mark and
    // encoding kept at load.
    return kova::fs::replaceFileContents(
               hostPath, [&](int fd) { return detail::writeDocument(doc_.get(), encoding, fd); },
               options) == 0;
}

xmlNode* Document::root() const {
    return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
}

bool Document::canWriteName(std::u16string_view name) const {
    std::string out;
    // The name is converted only to test the encoder; the output is thrown away.
    return kova::text::Encoder(encoding_).append(kova::text::utf16ToUtf8(name), &out);
}

xmlNode* Document::resolvePath(std::u16string_view path) const {
    xmlNode* node = root();
    std::size_t start = 0;
    // `start <= path.size()` lets the part after the last backslash be read. Example: u"a\\\\b"
    // finds a under the document element, skips the empty component between the backslashes, then
    // finds b under a; a trailing backslash only adds one empty component.
    while (node && start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) node = findChild(node, path.substr(start, end - start));
        start = end + 1;
    }
    return node;
}

xmlNode* Document::findOrCreateChild(xmlNode* parent, std::u16string_view name, bool* created) {
    *created = false;
    if (xmlNode* found = findChild(parent, name)) return found;
    // These checks apply only to new elements; an existing child is returned by name without them.
    if (!isValidName(name) || !canWriteName(name) || depthOf(parent) >= kMaxDepth) return nullptr;
    const std::string utf8 = kova::text::utf16ToUtf8(name);
    xmlNode* child = xmlNewDocNode(doc_.get(), nullptr, xmlChars(utf8), nullptr);
    if (!child) return nullptr;
    // The new node is not linked anywhere after this failure, so it is freed here.
    if (!xmlAddChild(parent, child)) {
        xmlFreeNode(child);
        return nullptr;
    }
    *created = true;
    return child;
}

xmlNode* findChild(const xmlNode* parent, std::u16string_view name) {
    for (xmlNode* child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && sameElementName(child, name)) return child;
    return nullptr;
}

xmlNode* firstText(const xmlNode* element) {
    for (xmlNode* child = element->children; child; child = child->next)
        if (child->type == XML_TEXT_NODE) return child;
    return nullptr;
}

std::u16string textOf(const xmlNode* text) {
    // A text node without content reads as the empty text.
    return kova::text::utf8ToUtf16(text->content ? chars(text->content) : "");
}

std::u16string localNameOf(const xmlNode* element) {
    return kova::text::utf8ToUtf16(localName(chars(element->name)));
}

bool setText(xmlNode* element, std::u16string_view text) {
    // Validated before anything is removed, so refused text leaves the element's content as it
    // was.
    if (!isValidText(text)) return false;
    const std::string utf8 = kova::text::utf16ToUtf8(text);
    // The text as it is: no entity references are read in it.
    xmlNode* node = xmlNewDocTextLen(element->doc, xmlChars(utf8), static_cast<int>(utf8.size()));
    if (!node) return false;
    while (xmlNode* child = element->children) removeNode(child);
    if (xmlAddChild(element, node)) return true;
    xmlFreeNode(node);
    return false;
}

void removeNode(xmlNode* node) {
    // Unlinking first keeps the parent's and siblings' pointers from referring to the freed node.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

}  // namespace setstore::xml
