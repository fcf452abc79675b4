// Writing the XML source's document: the layout the configuration files have always had (one
// element per line, a tab per level, text inline, empty elements as "<x />"), in the file's
// encoding, streamed to the file in pieces rather than built whole in memory.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace setstore::xml::detail {

struct FileEncoding;

// Writes `doc` to `fd`; 0 or an errno value (EILSEQ when a name, comment or CDATA section
// cannot be written in the encoding; text and attribute values fall back to character
// references).
int writeDocument(const xmlDoc* doc, const FileEncoding& encoding, int fd);

}  // namespace setstore::xml::detail
