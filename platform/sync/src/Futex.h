// Thin wrappers over the futex system call for words in memory shared between processes.
// Only sleeping and waking live here; every state decision is made under a lock elsewhere.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

namespace kova::sync::detail {

// Sleeps while *word == expected, at most `timeout` (relative; null means no limit).
inline void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                      const timespec* timeout) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, timeout,
              nullptr, 0);
}

// Wakes every thread, in any process, sleeping on `word`.
inline void futexWakeAll(std::atomic<std::uint32_t>* word) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr,
              nullptr, 0);
}

// As futexWait and a wake of one sleeper, for a word only this process uses.
inline void futexWaitPrivate(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                             const timespec* timeout) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
              timeout, nullptr, 0);
}
inline void futexWakeOnePrivate(std::atomic<std::uint32_t>* word) noexcept {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

}  // namespace kova::sync::detail
