// LineLoss: how the worker of a serial device deals with a line that an error closed while users
// still hold it. Attempts to get it back back off (the first interval, doubled after each failure
// up to the longest), so a line that stays away costs one quiet attempt now and then instead of a
// stream of open errors. The loss is traced once, then a summary at most every summary interval,
// and "line back" when it returns. The limits and the clock are given, so tests need not wait
// minutes. Used by the worker thread only; set the limits before the worker starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "kova/error.h"

namespace linkhost {

// The first wait before an attempt, the longest it grows to, and the least time between two
// summaries.
struct LineLossLimits {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds summaryEvery{300000};
};

class LineLoss {
  public:
    using Clock = std::chrono::steady_clock;
    using Limits = LineLossLimits;

    explicit LineLoss(Limits limits = {}, std::function<Clock::time_point()> now = Clock::now);
    void SetLimits(const Limits& limits) { m_limits = limits; }

    bool IsLost() const { return m_lost; }
    // The line was found lost (traced only when it was not lost already).
    void Lost(const char* name);
    // How long to wait before the next attempt, in ms.
    std::uint32_t RetryDelayMs() const;
    // An attempt failed with this error: the next one waits longer; a summary when due.
    void Failed(const char* name, kova::ErrorCode error);
    // The line is open again (traced when it had been lost).
    void Back(const char* name);

  private:
    std::uint32_t SecondsLost() const;

    Limits m_limits;
    std::function<Clock::time_point()> m_now;
    bool m_lost = false;
    Clock::time_point m_since{};
    Clock::time_point m_lastReport{};
    std::chrono::milliseconds m_delay{0};
    std::uint32_t m_attempts = 0;
    kova::ErrorCode m_lastError = 0;
};

}  // namespace linkhost
