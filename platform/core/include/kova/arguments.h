// What every command-line tool does with its arguments: numbers read strictly, and files checked
// or read without exceptions, so that a bad argument gives a clear message and a usage or error
// status instead of a wrapped-around number or an aborted program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova::args {

// The whole of `text` as an integer within [min, max]: decimal digits after an optional sign, or
// with `allowHex` also "0x" or "0X" and hexadecimal digits. nullopt for anything else: an empty
// text, blanks, other characters, a sign without digits, or a value outside the range (nothing
// wraps around: "-5" is no large unsigned number, "4294967296" no zero).
std::optional<std::int64_t> parseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                                         bool allowHex = false);

// Why `path` cannot be read as a file ("No such file or directory", "Is a directory",
// "Permission denied", ...), or the empty string when it can.
std::string readProblem(const std::filesystem::path& path);

// Reads the whole file into `content`; false with `*problem` set (as readProblem) when it cannot.
bool readFile(const std::filesystem::path& path, std::string* content, std::string* problem);

// Why `path` cannot be written as a file (it is a folder, its folder is missing, no right), or
// the empty string when it can. Nothing is created.
std::string writeProblem(const std::filesystem::path& path);

}  // namespace kova::args
