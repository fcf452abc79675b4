// Fatal signal handling of the server process. The handler does only async-signal-safe work:
// both reports are formatted when the handler is installed, and the handler writes them with
// write(2) and send(2). A fault inside malloc or inside the system log's own lock therefore
// cannot hang the server while it still holds its endpoint.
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
#include "kova/fault/alt_stack.h"

namespace annalist {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

void onFatalSignal(int signal) {
    if (gStderrLength) (void)!::write(STDERR_FILENO, gStderrLine, gStderrLength);
    if (gSyslogSocket >= 0 && gSyslogLength)
        (void)!::send(gSyslogSocket, gSyslogDatagram, gSyslogLength, MSG_DONTWAIT | MSG_NOSIGNAL);
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}

}  // namespace

void installCrashHandler(bool report) {
    if (report) prepareReports();
    // A stack of its own for this thread, so that a stack overflow can still be reported; the
    // platform gives one to every thread it starts.
    kova::fault::ensureAltStack();
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace annalist
