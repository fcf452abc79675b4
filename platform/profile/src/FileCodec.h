// The byte encodings of profile files: the ANSI code page (no mark), or UTF-8, UTF-16LE or
// UTF-16BE announced by a byte-order mark. Not for parsing lines (Document.h).
#pragma once

#include <string>
#include <string_view>

namespace kova::profile::detail {

enum class FileEncoding { kAnsi, kUtf8Bom, kUtf16Le, kUtf16Be };

// What the parser works on: for kAnsi the file's bytes as they are (in the ANSI code page), for
// the others the text after the mark as UTF-8.
struct DecodedFile {
    FileEncoding encoding = FileEncoding::kAnsi;
    std::string text;
};

DecodedFile decodeFile(std::string_view bytes);

// The file's bytes for `text` (as decodeFile gives it), with the mark the encoding needs.
std::string encodeFile(std::string_view text, FileEncoding encoding);

}  // namespace kova::profile::detail
