// The log server's own diagnostic file (d:\atmannalist.txt through the device map): one line
// per problem, stamped with the local time, appended by opening and closing the file each time.
// Clients never see these reasons; they only get E_FAIL. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Clock.h"
#include "kova/error.h"

namespace annalist {

inline constexpr std::string_view kDiagnosticFile = "d:\\atmannalist.txt";

class DiagnosticLog {
  public:
    // `path` is Windows-style or POSIX; the device map resolves drive letters.
    DiagnosticLog(std::shared_ptr<const Clock> clock,
                  std::string path = std::string(kDiagnosticFile));

    // Appends "YYYY-MM-DD hh:mm:ss" + 4 spaces + message + CR LF in the ANSI code page; the
    // message is UTF-8. A line that cannot be written is lost.
    void write(std::string_view message) const;
    // printf-style: the pattern is UTF-8, string arguments are ANSI text (paths, names).
    void writef(const char* pattern, ...) const __attribute__((format(printf, 2, 3)));

    const std::string& path() const { return path_; }

  private:
    void writeAnsi(std::string_view message) const;

    std::shared_ptr<const Clock> clock_;
    std::string path_;
};

// printf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The system's message text for an error code ("Access is denied." ...), without a line end.
std::string systemMessage(kova::ErrorCode code);

}  // namespace annalist
