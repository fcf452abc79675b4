// Sampling resident memory from /proc.
#include "kova/reliability/MemoryWatch.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kova/reliability/Scenario.h"

namespace kova::reliability {

namespace {

constexpr std::size_t kMaxSamples = 512;

// Returns the upper of the two middle values for an even count and 0 for an empty range; only a
// copy of the values is reordered.
long medianKib(std::vector<MemoryWatch::Sample>::const_iterator first,
               std::vector<MemoryWatch::Sample>::const_iterator last) {
    std::vector<long> values;
    for (auto it = first; it != last; ++it) values.push_back(it->kib);
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

std::string mib(long kib) {
    return fixed(kib / 1024.0, 1) + " MiB";
}

}  // namespace

std::optional<long> residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number after the prefix is read and the unit after it is left unread.
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kib = 0;
            if (fields >> kib) return kib;
        }
    }
    return std::nullopt;
}

// thread_ is the last member, so the mutex, the flag and the sample list already exist when run
// starts.
MemoryWatch::MemoryWatch(pid_t pid, std::chrono::milliseconds interval)
    : pid_(pid),
      interval_(interval),
      start_(std::chrono::steady_clock::now()),
      thread_([this] { run(); }) {}

MemoryWatch::~MemoryWatch() {
    stop();
}

void MemoryWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // After the first join joinable is false, so a second stop, as from the destructor, only sets
    // the flag again.
    if (thread_.joinable()) thread_.join();
}

void MemoryWatch::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The lock is dropped while /proc is read, so samples() and stop() do not wait on the
        // file.
        lock.unlock();
        const auto kib = residentKib(pid_);
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        lock.lock();
        if (!kib) break;  // the process is gone
        samples_.push_back({at, *kib});
        // Keeping every second sample halves the list to 256, and doubling the interval keeps the
        // kept samples evenly spaced over the run so far.
        if (samples_.size() >= kMaxSamples) {
            std::vector<Sample> kept;
            for (std::size_t i = 0; i < samples_.size(); i += 2) kept.push_back(samples_[i]);
            samples_.swap(kept);
            interval_ *= 2;
        }
        // Waits out the interval, but wakes at once when stop sets the flag.
        wake_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

std::vector<MemoryWatch::Sample> MemoryWatch::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

bool MemoryWatch::grows(double tolerance, long slackKib) const {
    const auto all = samples();
    if (all.size() < 8) return false;
    const auto quarter = static_cast<std::ptrdiff_t>(all.size() / 4);
    // With 20 samples quarter is 5: the median of samples 5..9 is compared with that of 15..19,
    // and samples 0..4 are warm-up.
    const long settled = medianKib(all.begin() + quarter, all.begin() + 2 * quarter);
    const long last = medianKib(all.end() - quarter, all.end());
    // The margin is the larger of slack and share: 10,240 KiB settled with 0.1 gives 1,024, below
    // the 2,048 slack, so only more than 12,288 KiB counts as growth.
    return last > settled + std::max(slackKib, static_cast<long>(settled * tolerance));
}

std::string MemoryWatch::summary() const {
    const auto all = samples();
    if (all.empty()) return "RSS not sampled";
    const auto quarter = static_cast<std::ptrdiff_t>(all.size() / 4);
    long peak = 0;
    for (const auto& s : all) peak = std::max(peak, s.kib);
    const long settled =
        quarter > 0 ? medianKib(all.begin() + quarter, all.begin() + 2 * quarter) : all.front().kib;
    const long last = quarter > 0 ? medianKib(all.end() - quarter, all.end()) : all.back().kib;
    return "RSS " + mib(settled) + " after warm-up, " + mib(last) + " at the end, peak " +
           mib(peak) + " (" + std::to_string(all.size()) + " samples)";
}

}  // namespace kova::reliability
