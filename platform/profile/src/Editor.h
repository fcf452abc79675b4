// The changes a profile write makes, as new file text computed from a parsed document. Only the
// lines a change concerns are touched; every other line keeps its bytes and its line end.
// Not for reading or storing files (FileStore.h). Names and values arrive already checked and in
// the document's own encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Document.h"

namespace kova::profile::detail {

// Each returns the file's new text, or nullopt when the file would stay as it is.

// Replaces the value of the key's first line, or adds "key=value" after the section's last
// non-blank line, or adds the section at the end of the file.
std::optional<std::string> setValue(const Document& doc, std::string_view section,
                                    std::string_view key, std::string_view value);

// Removes every line of the key in the (first) section of that name.
std::optional<std::string> deleteKey(const Document& doc, std::string_view section,
                                     std::string_view key);

// Removes every section of that name with all its lines.
std::optional<std::string> deleteSection(const Document& doc, std::string_view section);

// Replaces the entries of the (first) section of that name with `entries`, one line each. The
// comments between the header and the first entry and the blank lines that close the section
// stay; a missing section is added at the end of the file.
std::optional<std::string> replaceSection(const Document& doc, std::string_view section,
                                          const std::vector<std::string>& entries);

}  // namespace kova::profile::detail
