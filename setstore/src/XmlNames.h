// XML 1.0 character and name rules, and the ASCII-case-insensitive match of an element name
// (UTF-8, as the document holds it) against a path component (UTF-16, as callers pass it).
// Not a parser: the document itself is libxml2's; these check what callers add to it.
#pragma once

#include <string_view>

namespace setstore::xml {

// An XML 1.0 Name; one holding a colon must be a qualified name (prefix:local, both non-empty).
bool isValidName(std::string_view utf8);
bool isValidName(std::u16string_view utf16);

// Only characters XML 1.0 allows (tab, line feed, carriage return, U+0020 and above except
// surrogates, U+FFFE and U+FFFF), well-formed UTF-8 or UTF-16.
bool isValidText(std::string_view utf8);
bool isValidText(std::u16string_view utf16);

// Whether the element name equals the component, folding only ASCII letters.
bool sameName(const char* utf8Name, std::u16string_view component);

// The name without its namespace prefix.
const char* localName(const char* utf8Name);

}  // namespace setstore::xml
