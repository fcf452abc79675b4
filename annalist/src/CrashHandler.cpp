// Fatal signal handling of the server process.
#include "CrashHandler.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Messages.h"

namespace annalist {
namespace {

volatile sig_atomic_t gReport = 0;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void onFatalSignal(int signal) {
    if (gReport) {
        // Only async-signal-safe calls on standard error; the system log gets its line last,
        // since the process is ending anyway.
        static const char line[] = "KovaAnnalist: UnHandledException occored!!!\n";
        ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
        (void)ignored;
        ::syslog(LOG_CRIT, "%s: %s", msg::kCrashCaption, msg::kCrash);
    }
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}

}  // namespace

void installCrashHandler(bool report) {
    gReport = report ? 1 : 0;
    // A stack of its own, so that a stack overflow can still be reported.
    static std::vector<char> altStack(1 << 16);
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace annalist
