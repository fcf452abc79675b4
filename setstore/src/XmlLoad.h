// Parsing a configuration file with libxml2 under the format's rules. Not the tree operations
// (XmlDocument.h) or writing (XmlWriter.h).
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace setstore::xml::detail {

// Whether every start tag in the raw file carries at most `limit` attributes. Linear in the
// size; runs before the parser, whose own attribute checks grow with the square of their count.
// Reads the bytes in the units the file's byte-order mark or first characters show (one, two or
// four bytes), so it works for every ASCII-compatible encoding and for UTF-16 and UTF-32.
bool attributesWithin(std::string_view bytes, int limit);

// Parses well-formed XML 1.0, expanding internal entities, never reading external ones or the
// network. Null when not well-formed.
xmlDoc* parse(std::string_view bytes);

// Applies the format's rules to a parsed tree: drops text nodes that hold only white space, and
// refuses (false) a tree with elements nested deeper than `maxDepth` or an entity reference
// left unexpanded (one that only an external declaration could define).
bool normalise(xmlDoc* doc, int maxDepth);

// How the file is to be written again: its byte-order mark and the encoding of its bytes
// (empty for UTF-8).
struct FileEncoding {
    std::string bom;
    std::string encoding;
};
// Nothing for a file whose UTF-8 byte-order mark contradicts the encoding it declares: XML makes
// that an error, and the parser would have read the bytes in the declared encoding while the
// mark says UTF-8, so no way of writing it back reads the same.
std::optional<FileEncoding> fileEncodingOf(std::string_view bytes, const xmlDoc* doc);

}  // namespace setstore::xml::detail
