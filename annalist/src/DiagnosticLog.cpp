// Appending lines to the diagnostic file, and the message texts of system error codes.
#include "DiagnosticLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "WholeAppend.h"
#include "kova/fs.h"
#include "kova/text.h"

namespace annalist {
namespace {

// The arguments are measured on a copy because a va_list can be walked once; e.g. "%d" with 42
// gives n = 2, a 3-byte buffer for the terminator and a 2-character string. A format error or
// empty output gives an empty string.
std::string vformat(const char* pattern, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), pattern, args);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Line ends inside a message become CR LF like the line's own.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // A lone LF gets a CR before it, and an existing CR LF stays as it is: "a\nb" becomes
        // "a\r\nb", and "a\r\nb" is unchanged.
        if (c == '\n' && (out.empty() || out.back() != '\r')) out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::string s = vformat(pattern, args);
    va_end(args);
    return s;
}

DiagnosticLog::DiagnosticLog(std::shared_ptr<const Clock> clock, std::string path)
    : clock_(std::move(clock)), path_(std::move(path)) {}

void DiagnosticLog::write(std::string_view message) const {
    // Only this entry converts the whole message from UTF-8; writef converts just its pattern,
    // because its string arguments are already ANSI.
    writeAnsi(kova::text::utf8ToAnsi(message));
}

void DiagnosticLog::writeAnsi(std::string_view message) const {
    const LocalTime t = clock_->now();
    // The prefix is always 23 characters: a 10-character date, a space, an 8-character time and
    // four spaces.
    std::string line = dateText(t) + " " + timeText(t) + "    ";
    line += withCrLf(message);
    line += "\r\n";
    // hostPath resolves a drive-letter path such as the default one to the host file system.
    const std::string host = kova::fs::hostPath(path_).string();
    // One append per line: lines of several threads and processes never mix.
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    // If the file cannot be opened, the line is dropped without any report.
    if (fd < 0) return;
    // A line that does not fit on the disk is left out whole, not cut.
    (void)appendWhole(fd, line);
    ::close(fd);
}

void DiagnosticLog::writef(const char* pattern, ...) const {
    // The pattern is converted before formatting so that the ANSI arguments are inserted unchanged
    // and not converted a second time.
    const std::string ansiPattern = kova::text::utf8ToAnsi(pattern);
    va_list args;
    va_start(args, pattern);
    const std::string message = vformat(ansiPattern.c_str(), args);
    va_end(args);
    writeAnsi(message);
}

// Codes without their own text give "Error " plus the unsigned number, e.g. 1450 gives "Error
// 1450.".
std::string systemMessage(kova::ErrorCode code) {
    switch (code) {
        case 0:
            return "The operation completed successfully.";
        case 2:
            return "The system cannot find the file specified.";
        case 3:
            return "The system cannot find the path specified.";
        case 5:
            return "Access is denied.";
        case 6:
            return "The handle is invalid.";
        case 8:
            return "Not enough memory resources are available to process this command.";
        case 32:
            return "The process cannot access the file because it is being used by another "
                   "process.";
        case 87:
            return "The parameter is incorrect.";
        case 112:
            return "There is not enough space on the disk.";
        case 123:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case 258:
            return "The wait operation timed out.";
        default:
            return format("Error %u.", static_cast<unsigned>(code));
    }
}

}  // namespace annalist
