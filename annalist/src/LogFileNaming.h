// How the files of one configured log are named and found: stem + date + "_NNN" + extension,
// the number's advance with its 999-to-001 wrap, the move to a new date, the file mutex's name
// and the creation of missing directories. Pure string rules over configured paths (Windows-
// style or POSIX); only ensureDirectoryOf touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace annalist {

// A configured path split into the part before the first full stop of its file name and the
// rest (which keeps its full stop; empty when the name has none).
struct StemAndExtension {
    std::string stem;
    std::string extension;
};
StemAndExtension splitStem(std::string_view path);

// Everything before the last separator ('\' or '/'); empty when there is none.
std::string directoryOf(std::string_view path);
// The file name after the last separator.
std::string_view fileNameOf(std::string_view path);

// stem + date + "_" + "%03d" + extension.
std::string datedPath(std::string_view configuredPath, std::string_view date, int number);

// The next number: "_003" becomes "_004", "_999" becomes "_001"; a stem without an underscore
// gets "_001".
std::string advanceNumber(std::string_view currentPath);

// The first file of `today`: the last occurrence of `storedDate` replaced by `today` and the
// number restarted at 001.
std::string moveToDate(std::string_view currentPath, std::string_view storedDate,
                       std::string_view today);

// The system-wide mutex shared by every process that writes `configuredPath`: the path with
// each backslash replaced by 'p' (d:\log\cdm.txt gives d:plogpcdm.txt).
std::string fileMutexName(std::string_view configuredPath);

// Whether `fileName` (no directory) is one of the dated files of `configuredPath`: its stem's
// name, a date "dddd-dd-dd", "_", three digits and its extension. With `date` set, only files
// of that date count. Files of other logs in the same folder never match.
bool isFileOfLog(std::string_view fileName, std::string_view configuredPath,
                 std::string_view date = {});

// Makes sure the folder of `path` exists, creating every missing level. A path without a
// folder, or a relative one whose folder is missing, fails.
bool ensureDirectoryOf(std::string_view path);

}  // namespace annalist
