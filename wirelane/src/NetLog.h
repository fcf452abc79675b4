// The library's diagnostic log: every message of the sessions, the worker and the checks goes
// through netLog, which sends it by the process-wide flags to the system log (the debugger
// output of the original platform), to "log\NetworkLog.txt" and to standard output.
// Not for the file's rotation rules (LogFile.h).
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "LogFile.h"

namespace wirelane {

inline constexpr int kLogDebugger = 1;
inline constexpr int kLogFile = 2;
inline constexpr int kLogStdout = 4;

// One per process; safe to use from any thread.
class NetLog {
  public:
    static NetLog& instance();

    void setFlags(int flags);
    int flags() const;
    // Formats into 1,024 bytes (longer messages are cut) and writes by the flags.
    void vwrite(const char* format, va_list args);
    // Flushes and closes the file; the next file message opens it again, relative to the
    // current folder of that moment.
    void closeFile();

  private:
    NetLog() = default;
    std::atomic<int> m_flags{0};  // read without the lock: most messages go nowhere
    std::mutex m_lock;            // guards m_file and the order of lines
    LogFile m_file;
};

void netLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wirelane
