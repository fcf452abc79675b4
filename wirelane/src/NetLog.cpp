// Message formatting and dispatch by the log flags.
#include "NetLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace wirelane {

NetLog& NetLog::instance() {
    static NetLog log;
    return log;
}

void NetLog::setFlags(int flags) {
    m_flags = flags;
}

int NetLog::flags() const {
    return m_flags;
}

void NetLog::vwrite(const char* format, va_list args) {
    const int flags = m_flags;
    if (flags == 0) return;
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    std::lock_guard guard(m_lock);
    if (flags & kLogDebugger) ::syslog(LOG_DEBUG, "%s", message);
    if (flags & kLogFile) {
        // The file has its own line end; messages written for the debugger may carry one.
        std::string_view text(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        m_file.writeLine(text);
    }
    if (flags & kLogStdout) {
        // One message per line on a console, whether or not the message ends its line.
        std::fputs(message, stdout);
        const std::size_t length = std::strlen(message);
        if (length == 0 || message[length - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void NetLog::closeFile() {
    std::lock_guard guard(m_lock);
    m_file.close();
}

void netLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    NetLog::instance().vwrite(format, args);
    va_end(args);
}

}  // namespace wirelane
