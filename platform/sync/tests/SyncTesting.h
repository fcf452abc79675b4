// Helpers shared by the sync tests: seeing that a thread sleeps inside a wait (so a test acts
// only once the wait is really in progress) and the current time as a FILETIME.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kova/sync/sync.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::sync::testing {

// Whether thread `tid` of this process is blocked where a private wait sleeps: on its own
// futex word, or in ppoll when it also watches a descriptor.
inline bool sleepsInWait(ThreadId tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && (number == SYS_futex || number == SYS_ppoll);
}

// Whether thread `tid` is blocked on a futex, as a wait for a single named object sleeps.
inline bool sleepsOnFutex(ThreadId tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_futex;
}

inline ::testing::AssertionResult soonSleepsInWait(ThreadId tid,
                                                   bool (*sleeps)(ThreadId) = sleepsInWait) {
    if (kova::testsupport::waitUntil([&] { return sleeps(tid); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "thread " << tid << " never went to sleep in a wait";
}

// Now in 100 ns units since 1601-01-01 UTC.
inline std::int64_t fileTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return 116444736000000000LL + static_cast<std::int64_t>(now.tv_sec) * 10000000 +
           now.tv_nsec / 100;
}

// Relative due time of `ms` milliseconds, in 100 ns units.
constexpr std::int64_t relativeMs(std::int64_t ms) {
    return -ms * 10000;
}

}  // namespace kova::sync::testing
