// Percentiles from a log-linear histogram.
#include "kova/reliability/Latency.h"

#include <algorithm>
#include <bit>

#include "kova/reliability/Scenario.h"

namespace kova::reliability {

// Below 1,024 us each microsecond has its own bucket; above, each power of two is cut into 64
// buckets by the six bits after the leading one. 1,500 us: exponent 10, sub (1500 >> 4) & 63 = 29,
// bucket 1,024 + 29 = 1,053.
std::size_t LatencyHistogram::bucketOf(std::uint64_t micros) {
    if (micros < 1024) return static_cast<std::size_t>(micros);
    const int exponent = static_cast<int>(std::bit_width(micros)) - 1;
    if (exponent > 40) return kBuckets - 1;  // beyond 12 days: kept in the last bucket
    const std::uint64_t sub = (micros >> (exponent - 6)) & 63;
    return 1024 + (exponent - 10) * 64 + sub;
}

std::uint64_t LatencyHistogram::lowerBoundOf(std::size_t bucket) {
    if (bucket < 1024) return bucket;
    const int exponent = static_cast<int>((bucket - 1024) / 64) + 10;
    const std::uint64_t sub = (bucket - 1024) % 64;
    // Inverse of bucketOf: bucket 1,053 gives (64 + 29) << 4 = 1,488, the smallest value that
    // lands in it.
    return (64 + sub) << (exponent - 6);
}

void LatencyHistogram::add(std::chrono::nanoseconds latency) {
    // Negative latencies count as 0, and nanoseconds are truncated to whole microseconds.
    const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
    ++buckets_[bucketOf(micros)];
    ++count_;
    maxMicros_ = std::max(maxMicros_, micros);
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < kBuckets; ++i) buckets_[i] += other.buckets_[i];
    count_ += other.count_;
    maxMicros_ = std::max(maxMicros_, other.maxMicros_);
}

std::uint64_t LatencyHistogram::percentileMicros(double fraction) const {
    if (count_ == 0) return 0;
    // rank is the zero-based index of the sample sought: for 1..1,000 and 0.5, floor(0.5 * 999) =
    // 499; the running count first exceeds 499 at bucket 500, so 500 is returned.
    const auto rank = static_cast<std::uint64_t>(std::clamp(fraction, 0.0, 1.0) * (count_ - 1));
    if (rank + 1 >= count_) return maxMicros_;
    std::uint64_t seen = 0;
    // The last bucket also takes every value beyond the range, so it is skipped and answered by
    // the maximum.
    for (std::size_t i = 0; i + 1 < kBuckets; ++i) {
        seen += buckets_[i];
        if (seen > rank) return std::min(lowerBoundOf(i), maxMicros_);
    }
    return maxMicros_;
}

std::string LatencyHistogram::summary() const {
    return "p50 " + grouped(percentileMicros(0.50)) + " us, p90 " +
           grouped(percentileMicros(0.90)) + " us, p99 " + grouped(percentileMicros(0.99)) +
           " us, p99.9 " + grouped(percentileMicros(0.999)) + " us, max " + grouped(maxMicros_) +
           " us";
}

}  // namespace kova::reliability
