// libFuzzer target of the XML source's documents, opened and saved: loading and checking a
// document, resolving a section path, finding and creating children, reading and writing text,
// then writing the document out and reading it back. What the tree held before the save must
// read back the same: elements with their names, attributes and namespace declarations, texts,
// CDATA sections, comments and processing instructions, in order (white-space-only text, which
// loading drops, aside).
//
// Input: the first line is the section path, the rest the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "XmlDocument.h"
#include "XmlNames.h"
#include "kova/testsupport/ScratchFolder.h"
#include "kova/text.h"

namespace {

using namespace setstore::xml;

const std::string& fileName() {
    static const kova::testsupport::ScratchFolder folder("fuzz-setstore-xml");
    static const std::string name = folder.path().string() + "/fuzz.xml";
    return name;
}

std::string_view view(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Each part length-prefixed, so that no content can pass for structure.
void part(std::string& out, char kind, std::string_view text) {
    out.push_back(kind);
    out.append(std::to_string(text.size())).push_back(':');
    out.append(text);
}

std::string qualifiedName(const xmlNs* ns, const xmlChar* name) {
    std::string qualified;
    if (ns && ns->prefix) qualified.append(view(ns->prefix)).push_back(':');
    return qualified.append(view(name));
}

// The tree as the source reads it, in a form two trees can be compared by. Adjacent texts count
// as one (a reader sees them so), blank texts not at all. Elements nest at most kMaxDepth deep,
// so the recursion is bounded.
void describe(const xmlNode* first, std::string& out) {
    std::string text;
    const auto endText = [&] {
        if (!isBlank(text)) part(out, 'T', text);
        text.clear();
    };
    for (const xmlNode* node = first; node; node = node->next) {
        if (node->type == XML_TEXT_NODE) {
            text.append(view(node->content));
            continue;
        }
        endText();
        switch (node->type) {
            case XML_ELEMENT_NODE: {
                part(out, 'E', qualifiedName(node->ns, node->name));
                for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
                    part(out, 'N', view(ns->prefix));
                    part(out, 'H', view(ns->href));
                }
                for (const xmlAttr* a = node->properties; a; a = a->next) {
                    part(out, 'A', qualifiedName(a->ns, a->name));
                    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
                    part(out, 'V', view(value));
                    xmlFree(value);
                }
                describe(node->children, out);
                out.push_back('/');
                break;
            }
            case XML_CDATA_SECTION_NODE:
                part(out, 'D', view(node->content));
                break;
            case XML_COMMENT_NODE:
                part(out, 'C', view(node->content));
                break;
            case XML_PI_NODE:
                part(out, 'P', view(node->name));
                part(out, 'Q', view(node->content));
                break;
            default:
                break;
        }
    }
    endText();
}

std::string describe(const Document& doc) {
    std::string out;
    if (const xmlNode* root = doc.root()) describe(root->doc->children, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string_view pathText = input.substr(0, eol);
    const std::string_view text =
        eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    Document doc;
    if (!doc.loadText(text)) return 0;
    const std::u16string path = kova::text::utf8ToUtf16(pathText);
    xmlNode* section = doc.resolvePath(path);
    if (!section) section = doc.root();

    // Each path component as a key name below the section, as the source's calls use them.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string_view name = std::u16string_view(path).substr(start, end - start);
        if (const xmlNode* child = findChild(section, name))
            if (const xmlNode* value = firstText(child)) textOf(value);
        bool created = false;
        if (xmlNode* child = doc.findOrCreateChild(section, name, &created)) {
            localNameOf(child);
            setText(child, path);
        }
        start = end + 1;
    }

    // A document whose own content its encoding cannot write (a comment holding a character
    // that came from a reference) is refused by the save: the source reports that.
    const std::string& file = fileName();
    if (!doc.save(file)) return 0;
    Document again;
    if (!again.loadFile(file)) std::abort();             // what was saved does not open
    if (describe(again) != describe(doc)) std::abort();  // the save changed what reads back
    return 0;
}
