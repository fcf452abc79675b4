// The fatal-signal handler and the installation of the reporter. The handler itself only fills a
// pre-allocated snapshot, sends it to the helper and waits for its answer (send, poll, recv), then
// chains to the handler from before and ends the process with the signal.
#include "kova/fault/crash_reporter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "fault_snapshot.h"
#include "helper.h"
#include "kova/fault/alt_stack.h"
#include "kova/fault/guard.h"

namespace kova::fault {
namespace {

using crash::FaultSnapshot;
using crash::ReportKind;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// How long a faulting thread waits for the helper before it goes on without a report.
constexpr int kHelperTimeoutMs = 60000;

// Set by install, read by the handler; install/uninstall are serialised by gInstallLock.
std::mutex gInstallLock;
bool gInstalled = false;
struct sigaction gPrevious[kSignalCount];
int gChannel = -1;
pid_t gHelper = -1;
bool gReportCaught = true;
void (*gLastWords)(int) = nullptr;
bool gChainPrevious = true;

// The thread making a report (0: none), and the one snapshot it fills.
std::atomic<pid_t> gReporting{0};
FaultSnapshot gSnapshot;

pid_t currentThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Ends the process with the signal now: default action, unblocked, raised.
[[noreturn]] void endNow(int signal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), currentThread(), signal);
    ::_exit(128 + signal);
}

// Sends the snapshot and waits for the helper's answer (or its end, or the time-out).
void askHelper(const FaultSnapshot& snapshot) {
    if (gChannel < 0) return;
    if (::send(gChannel, &snapshot, sizeof snapshot, MSG_NOSIGNAL) != sizeof snapshot) return;
    pollfd answer{gChannel, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&answer, 1, kHelperTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char byte;
        (void)!::recv(gChannel, &byte, 1, MSG_DONTWAIT);
        return;
    }
}

void copySource(FaultSnapshot& s, const GuardSite& site) {
    std::size_t i = 0;
    if (site.file != nullptr)
        for (; i + 1 < crash::kMaxSourceName && site.file[i] != '\0'; ++i)
            s.sourceFile[i] = site.file[i];
    s.sourceFile[i] = '\0';
    s.sourceLine = site.line;
}

// A guard with a site caught a fault: report it unless another report is under way.
void onCaughtFault(int signal, siginfo_t* info, void* context, const GuardSite& site) {
    const int savedErrno = errno;
    pid_t none = 0;
    const pid_t self = currentThread();
    if (!gReporting.compare_exchange_strong(none, self)) {
        if (none == self) endNow(signal);  // the report itself faulted
        errno = savedErrno;
        return;  // another thread is reporting: the guard still returns, unreported
    }
    crash::capture(gSnapshot, ReportKind::caught, signal, info, context);
    copySource(gSnapshot, site);
    askHelper(gSnapshot);
    gReporting.store(0);
    errno = savedErrno;
}

void callPrevious(int index, int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = gPrevious[index];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const pid_t self = currentThread();
    if (gReporting.load() == self) endNow(signal);  // a fault while this thread reports
    if (signal == SIGSEGV || signal == SIGBUS) returnToGuardIfAny(signal, info, context);
    pid_t none = 0;
    if (!gReporting.compare_exchange_strong(none, self)) endNow(signal);
    crash::capture(gSnapshot, ReportKind::unhandled, signal, info, context);
    askHelper(gSnapshot);
    if (gLastWords) gLastWords(signal);
    int index = 0;
    while (index < kSignalCount && kSignals[index] != signal) ++index;
    if (gChainPrevious && index < kSignalCount) callPrevious(index, signal, info, context);
    endNow(signal);
}

// Forks the helper; returns its end of the channel's partner in *channel.
pid_t startHelper(const crash::HelperSettings& settings, int* channel) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    if (pid == 0) {
        // The helper holds nothing of the server's: no sockets, no ports, no pipes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        const int mine = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        ::close_range(3, mine - 1, 0);
        ::close_range(static_cast<unsigned>(mine) + 1, UINT_MAX, 0);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        ::prctl(PR_SET_NAME, "crash-helper");
        crash::runHelper(mine, settings);
    }
    ::close(ends[1]);
    // Lets the helper read this process's memory where ptrace is restricted to ancestors.
    ::prctl(PR_SET_PTRACER, pid);
    *channel = ends[0];
    return pid;
}

}  // namespace

bool installCrashReporter(const CrashReporterOptions& options) {
    std::lock_guard lock(gInstallLock);
    if (gInstalled) return false;
    gReportCaught = options.reportCaughtFaults;
    gLastWords = options.lastWords;
    gChainPrevious = options.chainPrevious;
    if (!options.reportPath.empty() || options.reportCaughtFaults)
        gHelper = startHelper({options.reportPath}, &gChannel);

    ensureAltStack();
    // The guard's handler goes first, so that ours runs on top of it and chains to it.
    installHandler();
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_NODEFER: a fault inside the handler re-enters it and ends the process at once; the
    // guard's long jump out of it needs no mask restore either.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
    if (gReportCaught) setCaughtFaultReporter(onCaughtFault);
    gInstalled = true;
    return true;
}

void uninstallCrashReporter() {
    std::lock_guard lock(gInstallLock);
    if (!gInstalled) return;
    setCaughtFaultReporter(nullptr);
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    if (gChannel >= 0) ::close(gChannel);
    gChannel = -1;
    if (gHelper > 0) {
        int status = 0;
        while (::waitpid(gHelper, &status, 0) < 0 && errno == EINTR) {
        }
    }
    gHelper = -1;
    gInstalled = false;
}

std::string reportPathBeside(const std::string& executable) {
    const std::size_t slash = executable.rfind('/');
    const std::size_t dot = executable.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (hasExtension && executable.size() - dot - 1 >= 3)
        return executable.substr(0, dot + 1) + "RPT";
    return executable + ".RPT";
}

std::string ownReportPath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return reportPathBeside(std::string(path, static_cast<std::size_t>(n)));
}

}  // namespace kova::fault
