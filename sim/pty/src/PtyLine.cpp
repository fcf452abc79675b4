// The simulators' pseudo-terminal line and their programs' stop-signal loop, with plain POSIX
// calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "kova/fs.h"
#include "kova/sim/pty_line.h"

namespace kova::sim {

namespace {

// Must be called straight after the failing call, because the exception takes errno as it stands
// at that moment.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// A constructor that throws gets no destructor call, so the catch closes whatever descriptors were
// already opened before rethrowing.
PtyLine::PtyLine(int port, bool raw) : m_port(port) {
    try {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0) fail("posix_openpt");
        // The slave side cannot be opened until grantpt and unlockpt have both succeeded on the
        // master.
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) fail("unlockpt");
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0) fail("ptsname");
        m_linePath = name;
        // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_slave < 0) fail("open pty");
        // termios calls on the slave act on the line, which keeps the system's defaults unless
        // asked.
        if (raw) {
            termios t{};
            // When tcgetattr fails, the line silently keeps its default settings.
            if (::tcgetattr(m_slave, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(m_slave, TCSANOW, &t);
            }
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        if (port > 0) {
            m_linkName = "com" + std::to_string(port);
            if (!fs::linkDevice(m_linkName, m_linePath)) fail("link device");
        }
    } catch (...) {
        for (int fd : {m_master, m_slave})
            if (fd >= 0) ::close(fd);
        throw;
    }
}

// The link goes first, so the device map stops naming the line before its descriptors close.
PtyLine::~PtyLine() {
    if (!m_linkName.empty()) fs::unlinkDevice(m_linkName);
    ::close(m_slave);
    ::close(m_master);
}

LineService::LineService() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_wake < 0) fail("eventfd");
}

LineService::~LineService() {
    stop();
    ::close(m_wake);
}

void LineService::start(std::function<void()> body) {
    m_thread = std::thread(std::move(body));
}

// The flag is set before the poke, so a body woken through the wake descriptor already sees
// stopping() true; the join is skipped when start was never called or an earlier stop already
// joined.
void LineService::stop() {
    m_stopping.store(true);
    poke();
    if (m_thread.joinable()) m_thread.join();
}

// Adds 1 to the eventfd counter, which keeps wakeFd() readable until drain() reads the counter
// back to zero.
void LineService::poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
}

void LineService::drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
}

// Call before any other thread starts: pthread_sigmask changes only the calling thread's mask,
// which new threads inherit, so SIGINT and SIGTERM stay pending for the returned descriptor
// instead of ending the process.
int blockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

void serveUntilStopped(int signals, bool readStdin,
                       const std::function<void(const std::string&)>& onLine, int periodMs,
                       const std::function<void()>& onPeriod) {
    std::string line;
    for (;;) {
        // poll ignores an entry whose descriptor is -1, so standard input drops out once readStdin
        // is false.
        pollfd fds[2] = {{signals, POLLIN, 0}, {readStdin ? 0 : -1, POLLIN, 0}};
        const int n = ::poll(fds, 2, periodMs > 0 ? periodMs : -1);
        if (n < 0 && errno != EINTR) return;
        // onPeriod runs only when poll timed out with nothing ready, so each standard-input line
        // restarts the wait: with periodMs 1000 and a line every 500 ms, the period never runs.
        if (n == 0 && periodMs > 0) onPeriod();
        // The signal is left unread in the descriptor; seeing it ready is enough to return.
        if (fds[0].revents & POLLIN) return;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            // At end of input, readStdin turns off so that poll stops reporting the hung-up
            // descriptor.
            if (!std::getline(std::cin, line)) {
                readStdin = false;
                continue;
            }
            onLine(line);
        }
    }
}

}  // namespace kova::sim
