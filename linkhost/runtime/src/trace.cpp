// The free trace functions over the process-wide log.
#include "linkhost/runtime/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "linkhost/runtime/Log.h"
#include "linkhost/runtime/SyslogGate.h"
#include "linkhost/runtime/TraceFormat.h"

namespace linkhost {
namespace {

// The attribute lets the compiler check the format string against the arguments as for printf.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char small[tracefmt::kFormatBufferSize];
    std::unique_ptr<char[]> large;
    // The text is copied into the string while the local buffers still exist, since FormatText may
    // return a pointer into either.
    std::string text = tracefmt::FormatText(small, large, format, args);
    va_end(args);
    return text;
}

int postLevel(std::uint32_t level, const char* format, va_list args) {
    return GetTraceLog().PostFormatted(level, format, args);
}

}  // namespace

namespace {

// The platform's runtime (thread registry, timer service) is made before the log, so at exit it
// is destroyed after the log: the log's destructor still stops its writer through it.
CLog& makeTraceLog() {
    (void)kova::sync::currentThreadId();
    static CLog log;
    return log;
}

}  // namespace

CLog& GetTraceLog() {
    // The reference is bound once, so every caller shares the one log built by makeTraceLog.
    static CLog& log = makeTraceLog();
    return log;
}

int TraceOpen(const char* path, std::uint32_t levelMask, std::uint32_t maxSize) {
    return GetTraceLog().Open(path, levelMask, maxSize, 7);
}

void TraceClose() {
    GetTraceLog().Close(kInfinite);
}

// The four level functions differ only in the level passed: 0 SYSTEM, 1 ERROR, 2 WARNING, 3 INFO,
// as LevelWord names them.
int TraceSystem(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = postLevel(0, format, args);
    va_end(args);
    return result;
}

int TraceError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = postLevel(1, format, args);
    va_end(args);
    return result;
}

int TraceWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = postLevel(2, format, args);
    va_end(args);
    return result;
}

int TraceInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = postLevel(3, format, args);
    va_end(args);
    return result;
}

// Here the level comes last, and the text is passed unformatted along with the raw bytes for the
// hex dump.
int TraceData(const char* text, const void* data, std::uint32_t length, std::uint32_t level) {
    return GetTraceLog().Post(level, text, data, length);
}

// Builds a header of thread id, local time and source position and appends the caller's message.
// It posts the whole at level 1, then hands the same text to ReportToSyslog, and returns the
// result of the post.
int TraceReport(const char* sourceFile, int line, const char* format, ...) {
    SystemTime t{};
    GetLocalTime(t);
    std::string text =
        formatted("[%d]%04d-%02d-%02d %02d:%02d:%02d.%03d %s(%d): ",
                  static_cast<int>(kova::sync::currentThreadId()), t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.milliseconds, sourceFile ? sourceFile : "", line);
    va_list args;
    va_start(args, format);
    char small[tracefmt::kFormatBufferSize];
    std::unique_ptr<char[]> large;
    text += tracefmt::FormatText(small, large, format, args);
    va_end(args);
    const int result = GetTraceLog().Post(1, text.c_str(), nullptr, 0);
    // The debugger output of this platform, at a bounded rate.
    ReportToSyslog(text.c_str());
    return result;
}

}  // namespace linkhost
