// The one way every layer of the server logs: free functions on the process-wide trace log
// (Log.h), opened once at start-up as "comlog.txt" (beside the executable, or in the TraceFolder
// option's folder) and closed at exit.
#pragma once

#include <cstdint>

namespace linkhost {

class CLog;

// The process-wide log, made on first use and destroyed at exit.
CLog& GetTraceLog();

// Opens the log in size mode. 1, or 0 when the path is empty or 260 characters or longer.
int TraceOpen(const char* path, std::uint32_t levelMask, std::uint32_t maxSize);
// Closes the log, waiting without limit for the writer to finish the queue.
void TraceClose();

// printf-style lines of level 0 (SYSTEM), 1 (ERROR), 2 (WARNING) and 3 (INFO, dropped unless bit
// 3 of the level mask is set). 1 when queued or filtered out; 0 when no log is open.
int TraceSystem(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TraceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TraceWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TraceInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of finished text (never formatted again) followed by the hex dump of the data.
int TraceData(const char* text, const void* data, std::uint32_t length, std::uint32_t level);

// An error report: "[%d]%04d-%02d-%02d %02d:%02d:%02d.%03d %s(%d): " (thread id, local time,
// source name, line) and the formatted message, written as an error line and to the debugger
// output (the system log at debug priority, rate-limited: SyslogGate.h).
int TraceReport(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace linkhost
