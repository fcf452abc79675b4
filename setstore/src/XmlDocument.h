// The XML source's document: loading with the rules of the configuration format (white-space
// text dropped, one document element, names and characters XML allows), writing it back
// atomically as UTF-8, and finding sections and keys by backslash paths. Not the source's
// result codes: CfgXmlSource maps these outcomes onto them.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace setstore::xml {

// The document a new configuration file starts from.
inline constexpr char kEmptyDocument[] = "<?xml version=\"1.0\"?>\n<Configs></Configs>\n";

// Parse a file or a text into `doc`. False when it is not a well-formed configuration document:
// a parse error, no or several document elements, a name or a character XML does not allow.
bool loadFile(pugi::xml_document& doc, const std::string& hostPath);
bool loadText(pugi::xml_document& doc, std::string_view text);

// Writes the document as UTF-8 to a new file beside `hostPath`, flushes it and renames it over
// `hostPath`, so the file is either the old one or the new one, never half written. The new
// file keeps the old one's permissions. False (and the old file untouched) on any failure.
bool saveFile(pugi::xml_document& doc, const std::string& hostPath);

// The element a section path names: backslash-separated element names from the document
// element down, compared without regard to ASCII case; empty components are skipped and the
// empty path is the document element. Null when any component is missing.
pugi::xml_node resolvePath(const pugi::xml_document& doc, std::u16string_view path);

// The first child element of that name (ASCII case ignored); null when there is none.
pugi::xml_node findChild(pugi::xml_node parent, std::u16string_view name);

// findChild, or a new last child element of that name; null when the name is not a valid XML
// name. `created` tells which.
pugi::xml_node findOrCreateChild(pugi::xml_node parent, std::u16string_view name, bool* created);

// The element's first text child (CDATA sections and comments are not values); null if none.
pugi::xml_node firstText(pugi::xml_node element);

// Replaces the element's whole content (child elements included) by one text node. False, and
// nothing changed, when the text holds characters XML cannot carry.
bool setText(pugi::xml_node element, std::u16string_view text);

}  // namespace setstore::xml
