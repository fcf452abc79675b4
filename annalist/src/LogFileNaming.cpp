// File naming rules of the log writer.
#include "LogFileNaming.h"

#include <cstdio>
#include <system_error>

#include "kova/fs.h"

namespace annalist {
namespace {

// Both separator styles count, because configured paths may be Windows-style or POSIX.
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

std::size_t lastSeparator(std::string_view path) {
    return path.find_last_of("\\/");
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Pads to at least three digits: 7 gives "007" and 42 gives "042".
std::string number3(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// "dddd-dd-dd"
bool isDate(std::string_view s) {
    // The string must be exactly ten characters long, with dashes at indices 4 and 7 and ASCII
    // digits everywhere else.
    if (s.size() != 10) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? s[i] != '-' : !isDigit(s[i])) return false;
    }
    return true;
}

// True only for an existing directory; an error reads as false.
bool exists(std::string_view path) {
    std::error_code ec;
    return std::filesystem::is_directory(kova::fs::hostPath(path), ec);
}

}  // namespace

StemAndExtension splitStem(std::string_view path) {
    // Only the file name is split: a full stop in a folder name is not an extension.
    const std::size_t sep = lastSeparator(path);
    const std::size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    // The search starts after the last separator: "d:\log.v2\cdm.txt.bak" gives the stem
    // "d:\log.v2\cdm" and the extension ".txt.bak".
    const std::size_t dot = path.find('.', nameStart);
    if (dot == std::string_view::npos) return {std::string(path), {}};
    return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
}

std::string directoryOf(std::string_view path) {
    const std::size_t sep = lastSeparator(path);
    // "d:\log\cdm.txt" gives "d:\log", and "cdm.txt" gives an empty string.
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep));
}

std::string_view fileNameOf(std::string_view path) {
    const std::size_t sep = lastSeparator(path);
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string datedPath(std::string_view configuredPath, std::string_view date, int number) {
    const StemAndExtension parts = splitStem(configuredPath);
    return parts.stem + std::string(date) + "_" + number3(number) + parts.extension;
}

std::string advanceNumber(std::string_view currentPath) {
    const StemAndExtension parts = splitStem(currentPath);
    const std::size_t underscore = parts.stem.rfind('_');
    if (underscore == std::string::npos) return parts.stem + "_001" + parts.extension;
    int number = 0;
    // Up to three digits after the last underscore are read, stopping at the first non-digit, so
    // "_12ab" reads 12.
    for (std::size_t i = underscore + 1; i < parts.stem.size() && i <= underscore + 3; ++i) {
        if (!isDigit(parts.stem[i])) break;
        number = number * 10 + (parts.stem[i] - '0');
    }
    number = number >= 999 ? 1 : number + 1;
    // Everything after the underscore is replaced: "cdm_12ab.txt" gives "cdm_013.txt", and
    // "cdm_999.txt" gives "cdm_001.txt".
    return parts.stem.substr(0, underscore + 1) + number3(number) + parts.extension;
}

std::string moveToDate(std::string_view currentPath, std::string_view storedDate,
                       std::string_view today) {
    StemAndExtension parts = splitStem(currentPath);
    if (const std::size_t at = parts.stem.rfind(storedDate); at != std::string::npos)
        parts.stem.replace(at, storedDate.size(), today);
    // The underscore and up to three characters after it become "_000", so the advanceNumber call
    // that follows yields "_001".
    if (const std::size_t underscore = parts.stem.rfind('_'); underscore != std::string::npos)
        parts.stem.replace(underscore, 4, "_000");
    return advanceNumber(parts.stem + parts.extension);
}

std::string fileMutexName(std::string_view configuredPath) {
    std::string name(configuredPath);
    // Only backslashes change; forward slashes in a POSIX path stay as they are.
    for (char& c : name)
        if (c == '\\') c = 'p';
    return name;
}

bool isFileOfLog(std::string_view fileName, std::string_view configuredPath,
                 std::string_view date) {
    const StemAndExtension parts = splitStem(fileNameOf(configuredPath));
    // The length is fixed: the stem, ten date characters, four for "_NNN" and the extension. With
    // "cdm" and ".txt" that is 3 + 10 + 4 + 4 = 21.
    const std::size_t fixed = parts.stem.size() + 10 + 4 + parts.extension.size();
    if (fileName.size() != fixed || !fileName.starts_with(parts.stem) ||
        !fileName.ends_with(parts.extension))
        return false;
    const std::string_view dated = fileName.substr(parts.stem.size(), 14);
    const std::string_view fileDate = dated.substr(0, 10);
    if (!isDate(fileDate) || dated[10] != '_' || !isDigit(dated[11]) || !isDigit(dated[12]) ||
        !isDigit(dated[13]))
        return false;
    // An empty date accepts a file of any date.
    return date.empty() || fileDate == date;
}

bool ensureDirectoryOf(std::string_view path) {
    const std::string dir = directoryOf(path);
    if (dir.empty()) return false;
    // A folder that already exists is accepted whatever the form of its path.
    if (exists(dir)) return true;
    // Only a folder reached from a root can be created: "x:\..." or "/...".
    const std::size_t first = path.find_first_of("\\/");
    // "d:\..." has its first separator at index 2, right after ':'; a POSIX root has '/' at index
    // 0.
    const bool fromDrive = first >= 2 && path[first - 1] == ':';
    const bool fromRoot = first == 0 && path[0] == '/';
    if (!fromDrive && !fromRoot) return false;
    // Each separator in the folder, plus its end, marks one level: "d:\a\b\f.txt" tries "d:\a" and
    // then "d:\a\b".
    for (std::size_t i = first + 1; i <= dir.size(); ++i) {
        if (i != dir.size() && !isSeparator(dir[i])) continue;
        const std::string prefix = dir.substr(0, i);
        if (exists(prefix)) continue;
        std::error_code ec;
        std::filesystem::create_directory(kova::fs::hostPath(prefix), ec);
        // A failed create counts only if the folder is still missing, so a folder made at the same
        // moment by another process is accepted.
        if (ec && !exists(prefix)) return false;
    }
    return exists(dir);
}

}  // namespace annalist
