// Latency percentiles in bounded memory: a histogram exact below 1,024 us and within 1/64 above,
// so ten minutes of 64 busy clients cost the same few kilobytes as one second. One per thread,
// merged at the end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace kova::reliability {

class LatencyHistogram {
  public:
    void add(std::chrono::nanoseconds latency);
    void merge(const LatencyHistogram& other);

    std::uint64_t count() const { return count_; }
    // The latency below which `fraction` (0..1) of the samples lie, in microseconds.
    std::uint64_t percentileMicros(double fraction) const;
    std::uint64_t maxMicros() const { return maxMicros_; }
    // "p50 12 us, p90 15 us, p99 40 us, p99.9 210 us, max 3,100 us"
    std::string summary() const;

  private:
    static constexpr std::size_t kBuckets = 1024 + 64 * 31;
    static std::size_t bucketOf(std::uint64_t micros);
    static std::uint64_t lowerBoundOf(std::size_t bucket);

    std::array<std::uint64_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    std::uint64_t maxMicros_ = 0;
};

}  // namespace kova::reliability
