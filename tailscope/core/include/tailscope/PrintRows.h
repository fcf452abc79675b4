// `tailscope --print FILE`: the rows file mode would show, one a line, the columns row number,
// date, time, device name, level word and message separated by one tab. No window is involved.
#pragma once

#include <cstdio>
#include <filesystem>

namespace tailscope {

class LanguageCatalog;

// Default texts of the messages the print mode may show.
inline constexpr const char* kTextCannotOpen =
    "\xE4\xB8\x8D\xE8\x83\xBD\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6: %s"
    "\xE8\xBF\x9B\xE8\xA1\x8C\xE8\xAF\xBB\xE5\x8F\x96!";  // cannot open %s for reading
inline constexpr const char* kTextNoRecords =
    "\xE6\xB2\xA1\xE6\x9C\x89\xE7\xAC\xA6\xE5\x90\x88\xE6\x97\xA5\xE5\xBF\x97\xE6\x96\x87\xE4\xBB"
    "\xB6\xE6\xA0\xBC\xE5\xBC\x8F\xE7\x9A\x84\xE4\xBF\xA1\xE6\x81\xAF!";  // no record lines

// Exit code: 0 rows written, 1 no record lines (text 19 on `err`), 2 unreadable (text 17).
int printRows(const std::filesystem::path& file, const LanguageCatalog& language, std::FILE* out,
              std::FILE* err);

// printf-style "%s" substitution of a language text (only the first %s; no other conversions).
std::string formatText(const std::string& pattern, const std::string& argument);

}  // namespace tailscope
