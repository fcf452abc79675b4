// Resident memory of a process over time, sampled on a thread of its own, and whether it grows
// once the load is steady.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kova::reliability {

// VmRSS of `pid` in KiB, nothing once it is gone.
std::optional<long> residentKib(pid_t pid);

class MemoryWatch {
  public:
    struct Sample {
        std::chrono::milliseconds at;
        long kib;
    };

    MemoryWatch(pid_t pid, std::chrono::milliseconds interval);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    // Ends the sampling (also done by the destructor).
    void stop();

    // At most 512 samples: when full, every second one is dropped and the interval doubles.
    std::vector<Sample> samples() const;

    // Whether the median of the last quarter of the samples exceeds the median of the second
    // quarter (the first is warm-up) by more than `tolerance` (0.1 = 10 %) and `slackKib`.
    bool grows(double tolerance = 0.10, long slackKib = 2048) const;

    // "RSS 10.2 MiB after warm-up, 10.3 MiB at the end, peak 11.0 MiB (n samples)"
    std::string summary() const;

  private:
    void run();

    pid_t pid_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Sample> samples_;
    std::thread thread_;
};

// Whether resident memory can tell growth in this build: AddressSanitizer's quarantine keeps
// freed memory (up to 256 MiB) and ThreadSanitizer its shadow and history, so a program built
// with them grows for a while whatever it does. Scenarios show the figures there, judge them not.
constexpr bool memoryGrowthMeaningful() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

}  // namespace kova::reliability
