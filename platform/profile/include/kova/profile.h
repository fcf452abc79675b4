// Profile (INI) files: the private-profile functions the deliverables call, with the Win32 rules
// for names, values, buffers and truncation, on files named by Windows-style or POSIX paths.
// Not here: the registry (kova/registry.h) and code page conversions (kova/text.h).
//
// Format. "[section]" lines start sections; "key=value" lines inside a section are keys; lines
// whose first non-blank character is ';' are comments. Section and key names are compared without
// regard to ASCII letter case (kova/text.h) and with the blanks around them removed; blanks around
// values are removed too, and a value enclosed in a pair of matching quotes (" or ') loses them.
// A line without '=' inside a section is not a key: getString does not find it and the key list
// does not show it, but getSection lists it as it stands, as Windows does. Lines before the first
// section belong to no section. When a section or key name appears twice, the first one counts.
//
// Encoding. A file that starts with a UTF-8, UTF-16LE or UTF-16BE byte-order mark is read in that
// encoding and written back in it; any other file is text in the ANSI code page
// (kova::text::ansiCodePage()). The char functions take and return text in the ANSI code page,
// the char16_t functions UTF-16, whatever the file's encoding. New files are ANSI files.
//
// Paths. `file` is a path in the ANSI code page: Windows-style ("d:\cfg\Setting.ini") or POSIX,
// converted by kova::fs::hostPath; a relative path is taken from the current folder.
//
// Writes. A write changes only the lines it concerns: comments, unknown lines and line ends (CR LF
// or LF, as the file has them; CR LF for a new file) stay as they are. Each write reads the file
// afresh, changes it and replaces it atomically (new file in the same folder, flushed, renamed)
// while holding an exclusive flock() on the file's folder, so writers in any number of threads and
// processes never lose each other's changes and a reader never sees half a file. Names or values
// that would break the file's lines (CR or LF anywhere, '=' in a key, a key that would read as a
// comment or a section) are refused with 87.
//
// Reads. A parsed file is kept in memory and reused while stat() reports the same file (device,
// inode, size, modification and change times); the cached file is held open, so its inode number
// cannot be reused by a later file. Every write replaces the file, so a change written by any
// process is seen by the next read; so is a file another tool deletes, replaces or resizes. Only an
// in-place rewrite to the same size within one tick of the file system's clock could pass unseen.
// Thread-safe.
//
// Errors. Functions leave kova::lastError(): 0 on success, 2 for a missing file, 3 for a missing
// folder, 87 for bad arguments, or the code of the system failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::profile {

// ---------------------------------------------------------------------------------------------
// The Win32-shaped functions, with their buffers and NULL arguments.

// GetPrivateProfileString. With a section and a key: copies the value, or `defaultValue` (NULL
// means "", trailing blanks removed) when the file, section or key is missing, truncated to
// size - 1 characters plus NUL; returns the characters copied (size - 1 when truncated).
// With a NULL section: the section names; with a NULL key: the key names of the section; each as
// a list of NUL-terminated names ended by one more NUL. A list that does not fit is cut inside a
// name, ended by two NULs, and size - 2 is returned. `size` 0 copies nothing and returns 0.
std::uint32_t getString(const char* section, const char* key, const char* defaultValue,
                        char* buffer, std::uint32_t size, std::string_view file);
std::uint32_t getString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                        char16_t* buffer, std::uint32_t size, std::u16string_view file);

// GetPrivateProfileInt: the value's leading blanks, an optional sign and the decimal digits that
// follow, in 32-bit arithmetic that wraps as Windows' does; 0 when the value has no digits;
// `defaultValue` when the file, section or key is missing.
int getInt(std::string_view section, std::string_view key, int defaultValue, std::string_view file);

// GetPrivateProfileSection: "key=value" entries of the section (blanks trimmed, quotes kept),
// NUL-terminated, ended by one more NUL; the list truncation rule of getString.
std::uint32_t getSection(const char* section, char* buffer, std::uint32_t size,
                         std::string_view file);
std::uint32_t getSection(const char16_t* section, char16_t* buffer, std::uint32_t size,
                         std::u16string_view file);

// GetPrivateProfileSectionNames: the getString list of section names.
std::uint32_t getSectionNames(char* buffer, std::uint32_t size, std::string_view file);
std::uint32_t getSectionNames(char16_t* buffer, std::uint32_t size, std::u16string_view file);

// WritePrivateProfileString: sets the key (creating file, section and key as needed); a NULL
// value deletes the key, a NULL key deletes the section (every section of that name). A NULL
// section fails with 2, as on Windows. Deleting what does not exist succeeds and writes nothing.
bool writeString(const char* section, const char* key, const char* value, std::string_view file);
bool writeString(const char16_t* section, const char16_t* key, const char16_t* value,
                 std::u16string_view file);

// WritePrivateProfileSection: replaces the section's entries with `entries`, a list of
// NUL-terminated lines ended by one more NUL ("" keeps just the header); a NULL list deletes the
// section. Comments right below the header and the blank lines closing the section are kept.
bool writeSection(const char* section, const char* entries, std::string_view file);
bool writeSection(const char16_t* section, const char16_t* entries, std::u16string_view file);

// ---------------------------------------------------------------------------------------------
// The same for C++ callers: no buffers, nothing truncated.

std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string_view file);
std::vector<std::string> getKeys(std::string_view section, std::string_view file);
std::vector<std::string> getSection(std::string_view section, std::string_view file);
std::vector<std::string> getSectionNames(std::string_view file);
// writeSection with one line per element (a different name, so that a braced list can never be
// taken for the NUL-separated form).
bool replaceSection(std::string_view section, const std::vector<std::string>& entries,
                    std::string_view file);
bool deleteKey(std::string_view section, std::string_view key, std::string_view file);
bool deleteSection(std::string_view section, std::string_view file);

// Forgets every parsed file kept in memory. Never needed for correctness.
void dropCache();

}  // namespace kova::profile
