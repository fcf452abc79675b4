// The XML source's document: a libxml2 tree loaded with the rules of the configuration format
// (well-formed XML 1.0, internal entities expanded, white-space-only text dropped, bounded
// nesting and attributes), written back in the encoding the file declares, and found by
// backslash paths. Not the source's result codes: CfgXmlSource maps these outcomes onto them.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace setstore::xml {

// The document a new configuration file starts from.
inline constexpr char kEmptyDocument[] = "<?xml version=\"1.0\"?>\n<Configs></Configs>\n";

// Elements nest at most this deep (the document element is level 1): deeper files are refused
// at open and no section is created below it.
inline constexpr int kMaxDepth = 256;
// One element carries at most this many attributes; a file with more is refused at open.
inline constexpr int kMaxAttributes = 1024;

class Document {
  public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parse a file or a text, replacing the current tree. False (and no tree) when it is not
    // well-formed XML 1.0, uses an entity it does not declare, nests deeper than kMaxDepth or
    // has an element with more than kMaxAttributes attributes, or starts with the UTF-8
    // byte-order mark yet declares another encoding.
    bool loadFile(const std::string& hostPath);
    bool loadText(std::string_view text);

    // Writes the tree to `hostPath` in the encoding it was read in (see kova/replace_file.h for
    // how the file is replaced). False, and the file as it was, when it cannot be written.
    bool save(const std::string& hostPath) const;

    // The document element; null without a tree.
    xmlNode* root() const;

    // Whether `name` can be written in the document's encoding (element names cannot be
    // written as character references).
    bool canWriteName(std::u16string_view name) const;

    // The element a section path names: backslash-separated element names from the document
    // element down, compared without regard to ASCII case; empty components are skipped and
    // the empty path is the document element. Null when any component is missing.
    xmlNode* resolvePath(std::u16string_view path) const;

    // findChild, or a new last child element of that name; null when the name is not a valid
    // XML name, cannot be written in the document's encoding or would nest too deep. `created`
    // tells which.
    xmlNode* findOrCreateChild(xmlNode* parent, std::u16string_view name, bool* created);

  private:
    bool adopt(xmlDoc* doc, std::string_view rawBytes);

    struct FreeDoc {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    std::unique_ptr<xmlDoc, FreeDoc> doc_;
    std::string encoding_;  // what the file is written in; empty for UTF-8
    std::string bom_;       // the byte-order mark the file started with, written again
};

// The first child element of that name (ASCII case ignored); null when there is none.
xmlNode* findChild(const xmlNode* parent, std::u16string_view name);

// The element's first text child (CDATA sections and comments are not values); null if none.
xmlNode* firstText(const xmlNode* element);

// The text of a text node, UTF-16.
std::u16string textOf(const xmlNode* text);

// The element's local name (without a namespace prefix), UTF-16.
std::u16string localNameOf(const xmlNode* element);

// Replaces the element's whole content (child elements included) by one text node. False, and
// nothing changed, when the text holds characters XML cannot carry.
bool setText(xmlNode* element, std::u16string_view text);

// Removes a node and everything below it.
void removeNode(xmlNode* node);

}  // namespace setstore::xml
