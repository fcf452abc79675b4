// An alternate signal stack for the calling thread, so that a fault on an exhausted stack (a
// runaway recursion) still reaches the fault and crash handlers instead of ending the process
// without a word. Every thread the platform starts calls it first; a program's main thread
// calls it once at start.
#pragma once

namespace kova::fault {

// Gives the calling thread an alternate signal stack unless it has one already (a sanitizer's,
// for instance). The stack is freed when the thread ends. Never fails loudly: without memory
// the thread simply runs without one.
void ensureAltStack() noexcept;

}  // namespace kova::fault
