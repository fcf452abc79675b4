// Guarded regions: run a piece of code so that an invalid memory access inside it (SIGSEGV,
// SIGBUS) returns to the guard instead of ending the process, as a structured exception handler
// would. Not the crash reporter: a fault outside every guard goes on to the previous handler.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kova::fault {

// Windows exception codes the callers compare against.
inline constexpr std::uint32_t kAccessViolation = 0xC0000005u;  // SIGSEGV
inline constexpr std::uint32_t kInPageError = 0xC0000006u;      // SIGBUS

struct Fault {
    int signal = 0;
    std::uint32_t code = 0;
    const void* address = nullptr;  // the data address that could not be accessed
};

// Where a guarded region is in the source, for the report of a fault it catches. A guard with a
// site has its caught faults reported (see setCaughtFaultReporter); a guard without one does not.
struct GuardSite {
    const char* file;
    int line;
};

// Runs body(context) in a guarded region of the calling thread. Returns true when the body ran
// to its end, false when a SIGSEGV or SIGBUS inside it was caught (then *fault, when given,
// describes it). Guards nest; each thread has its own. A caught fault leaves the body by a long
// jump: nothing on the body's stack is destroyed, so a guarded body must own no resources and
// hold no locks.
bool runGuarded(void (*body)(void*), void* context, Fault* fault = nullptr,
                const GuardSite* site = nullptr);

template <class F>
bool guarded(F&& body, Fault* fault = nullptr, const GuardSite* site = nullptr) {
    using Body = std::remove_reference_t<F>;
    return runGuarded([](void* c) { (*static_cast<Body*>(c))(); }, &body, fault, site);
}

// Copies up to `length` bytes from memory the caller does not vouch for. Returns the number of
// bytes copied: all of them, or those before the first unreadable page. With a site, a fault is
// also reported (see setCaughtFaultReporter).
std::size_t copyGuarded(void* destination, const void* source, std::size_t length,
                        const GuardSite* site = nullptr) noexcept;

// Called in the signal handler, on the faulting thread, when a guard with a site catches a fault
// and before the thread returns to the guard: it must be async-signal-safe. The crash reporter
// sets it; nullptr removes it.
using CaughtFaultReporter = void (*)(int signal, siginfo_t* info, void* context,
                                     const GuardSite& site);
void setCaughtFaultReporter(CaughtFaultReporter reporter) noexcept;

// For a handler installed over this one (the crash reporter's): returns to the innermost guard of
// the calling thread when the signal is a real SIGSEGV/SIGBUS and a guard is active; otherwise
// returns and the caller goes on.
void returnToGuardIfAny(int signal, siginfo_t* info, void* context);

// Installs the fault handler now; otherwise the first guarded region does it. Installing after
// other handlers (a sanitizer's, for instance) keeps them for faults outside any guard.
void installHandler();

}  // namespace kova::fault
