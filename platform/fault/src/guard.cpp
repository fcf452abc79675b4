// Guarded regions on Linux: a SIGSEGV/SIGBUS handler on an alternate signal stack long-jumps back
// to the innermost guard of the faulting thread. Faults outside any guard are passed on to the
// handler that was installed before ours, or to the default action.
#include "kova/fault/guard.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kova/fault/alt_stack.h"

namespace kova::fault {
namespace {

struct GuardFrame {
    sigjmp_buf env;
    GuardFrame* previous;
    const GuardSite* site;
};

// Trivial thread-locals only: the signal handler reads them.
thread_local GuardFrame* tlsTop = nullptr;
thread_local Fault tlsFault;

struct sigaction previousSegv;
struct sigaction previousBus;
std::once_flag installOnce;
std::atomic<CaughtFaultReporter> gReporter{nullptr};

void passOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = sig == SIGBUS ? previousBus : previousSegv;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // Default action: restore it; a real fault repeats on return, a sent signal is raised again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

// Leaves the handler for the innermost guard when there is one and the fault is real.
void catchInGuard(int sig, siginfo_t* info, void* context) {
    GuardFrame* top = tlsTop;
    const bool realFault = info != nullptr && info->si_code > 0;
    if (top == nullptr || !realFault || (sig != SIGSEGV && sig != SIGBUS)) return;
    tlsFault.signal = sig;
    tlsFault.code = sig == SIGBUS ? kInPageError : kAccessViolation;
    tlsFault.address = info->si_addr;
    if (top->site != nullptr) {
        if (CaughtFaultReporter report = gReporter.load(std::memory_order_acquire))
            report(sig, info, context, *top->site);
    }
    siglongjmp(top->env, 1);
}

void onFault(int sig, siginfo_t* info, void* context) {
    catchInGuard(sig, info, context);
    passOn(sig, info, context);
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // The long jump leaves the handler without a sigreturn; SA_NODEFER keeps the signal out of
    // the thread's mask on entry, and the guard unblocks it after a catch in case an intercepting
    // runtime blocked it anyway. So entering a guard needs no mask save (no system call).
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &previousSegv);
    ::sigaction(SIGBUS, &action, &previousBus);
}

struct CopyJob {
    unsigned char* destination;
    const unsigned char* source;
    std::size_t length;
    volatile std::size_t done;
};

}  // namespace

void installHandler() {
    std::call_once(installOnce, install);
}

void setCaughtFaultReporter(CaughtFaultReporter reporter) noexcept {
    gReporter.store(reporter, std::memory_order_release);
}

void returnToGuardIfAny(int signal, siginfo_t* info, void* context) {
    catchInGuard(signal, info, context);
}

bool runGuarded(void (*body)(void*), void* context, Fault* fault, const GuardSite* site) {
    installHandler();
    ensureAltStack();

    GuardFrame frame;
    frame.previous = tlsTop;
    frame.site = site;
    if (sigsetjmp(frame.env, 0) == 0) {
        tlsTop = &frame;
        body(context);
        tlsTop = frame.previous;
        return true;
    }
    tlsTop = frame.previous;
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    if (fault) *fault = tlsFault;
    return false;
}

std::size_t copyGuarded(void* destination, const void* source, std::size_t length,
                        const GuardSite* site) noexcept {
    if (length == 0) return 0;
    if (destination == nullptr || source == nullptr) return 0;
    CopyJob job{static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source),
                length, 0};
    // Copy page by page: a page is readable as a whole or not at all, so the bytes before a
    // fault are exactly the completed pieces.
    runGuarded(
        [](void* c) {
            auto* j = static_cast<CopyJob*>(c);
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            while (j->done < j->length) {
                const std::size_t offset = j->done;
                const auto address = reinterpret_cast<std::uintptr_t>(j->source + offset);
                std::size_t piece = page - address % page;
                if (piece > j->length - offset) piece = j->length - offset;
                std::memcpy(j->destination + offset, j->source + offset, piece);
                j->done = offset + piece;
            }
        },
        &job, nullptr, site);
    return job.done;
}

}  // namespace kova::fault
