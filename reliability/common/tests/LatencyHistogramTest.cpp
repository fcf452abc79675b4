// The percentiles the load scenarios print: exact below 1,024 us, within 1/64 above.
#include <gtest/gtest.h>

#include <chrono>

#include "kova/reliability/Latency.h"

using kova::reliability::LatencyHistogram;
using std::chrono::microseconds;

TEST(LatencyHistogramTest, PercentilesOfKnownSamplesAndMerging) {
    LatencyHistogram low, high;
    for (int us = 1; us <= 1000; ++us) low.add(microseconds(us));
    EXPECT_EQ(low.percentileMicros(0.5), 500u);
    EXPECT_EQ(low.percentileMicros(0.99), 990u);
    EXPECT_EQ(low.maxMicros(), 1000u);

    for (int i = 0; i < 1000; ++i) high.add(microseconds(1'000'000 + i * 1000));  // 1 s .. 2 s
    low.merge(high);
    EXPECT_EQ(low.count(), 2000u);
    EXPECT_EQ(low.percentileMicros(0.25), 500u);
    const auto p75 = low.percentileMicros(0.75);  // about 1.5 s, within one 1/64 step
    EXPECT_GE(p75, 1'500'000u - 1'500'000u / 64);
    EXPECT_LE(p75, 1'500'000u);
    EXPECT_EQ(low.percentileMicros(1.0), 1'999'000u);
}

TEST(LatencyHistogramTest, EmptyAndHugeValues) {
    LatencyHistogram h;
    EXPECT_EQ(h.percentileMicros(0.5), 0u);
    h.add(std::chrono::hours(24 * 400));  // beyond the last bucket: kept as the maximum
    EXPECT_EQ(h.count(), 1u);
    EXPECT_EQ(h.percentileMicros(0.5), h.maxMicros());
}
