// Fatal signal handling of the server process, on the platform's fault layer. The last words are
// async-signal-safe: both messages are formatted when the handler is installed, and the handler
// writes them with write(2) and send(2). A fault inside malloc or inside the system log's own lock
// therefore cannot hang the server while it still holds its endpoint.
#include "CrashHandler.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Messages.h"
#include "kova/fault/crash_reporter.h"

namespace annalist {
namespace {

// Filled once by installCrashHandler, only read by the handler.
char gStderrLine[128];
std::size_t gStderrLength = 0;
char gSyslogDatagram[256];
std::size_t gSyslogLength = 0;
int gSyslogSocket = -1;  // connected to the system log's socket, or -1

// A datagram socket connected to the system log now, so that the handler only sends.
int connectSystemLog() {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void prepareReports() {
    const int line =
        std::snprintf(gStderrLine, sizeof gStderrLine, "%s: %s\n", msg::kCrashCaption, msg::kCrash);
    gStderrLength = line > 0 ? static_cast<std::size_t>(line) : 0;
    // What syslog(LOG_CRIT, ...) would send: priority, the program's name, the text.
    const int datagram = std::snprintf(gSyslogDatagram, sizeof gSyslogDatagram, "<%d>%s: %s: %s",
                                       LOG_USER | LOG_CRIT, program_invocation_short_name,
                                       msg::kCrashCaption, msg::kCrash);
    gSyslogLength = datagram > 0 ? static_cast<std::size_t>(datagram) : 0;
    if (gSyslogLength > sizeof gSyslogDatagram - 1) gSyslogLength = sizeof gSyslogDatagram - 1;
    gSyslogSocket = connectSystemLog();
}

// The server's last words, from the fault layer's handler; the layer then ends the process with
// the signal.
void sayLastWords(int) {
    if (gStderrLength) (void)!::write(STDERR_FILENO, gStderrLine, gStderrLength);
    if (gSyslogSocket >= 0 && gSyslogLength)
        (void)!::send(gSyslogSocket, gSyslogDatagram, gSyslogLength, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

void installCrashHandler(bool report) {
    if (report) prepareReports();
    // The platform's fault layer gives this thread a signal stack of its own (the platform gives
    // one to every thread it starts), so that a stack overflow can still be reported, and ends
    // the process with the signal after the last words. No report file and no guarded-fault
    // reports: the server's design asks only for the message.
    kova::fault::CrashReporterOptions options;
    options.reportCaughtFaults = false;
    options.lastWords = report ? sayLastWords : nullptr;
    options.chainPrevious = false;
    kova::fault::installCrashReporter(options);
}

}  // namespace annalist
