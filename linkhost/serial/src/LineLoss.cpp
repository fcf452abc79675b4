// A lost serial line: back-off of the attempts to get it back and its few trace lines.
#include "linkhost/serial/LineLoss.h"

#include <algorithm>
#include <utility>

#include "linkhost/runtime/trace.h"

namespace linkhost {

// Keeps the limits and the clock function it is given; every time stamp and duration here is read
// through that function rather than a fixed clock.
LineLoss::LineLoss(Limits limits, std::function<Clock::time_point()> now)
    : m_limits(limits), m_now(std::move(now)) {}

// Only the first loss of a run counts. A repeat call while already lost keeps the start time,
// delay and attempt count, so the later traces cover the whole outage.
void LineLoss::Lost(const char* name) {
    if (m_lost) return;
    m_lost = true;
    m_since = m_lastReport = m_now();
    m_delay = m_limits.firstRetry;
    m_attempts = 0;
    m_lastError = 0;
    TraceError("LINE LOST(%s): closed after an error; reopening it, at most every %u ms\r\n", name,
               static_cast<unsigned>(m_limits.longestRetry.count()));
}

std::uint32_t LineLoss::RetryDelayMs() const {
    return static_cast<std::uint32_t>(m_delay.count());
}

void LineLoss::Failed(const char* name, kova::ErrorCode error) {
    ++m_attempts;
    m_lastError = error;
    // The delay doubles after each failure up to longestRetry. With firstRetry 100 ms and
    // longestRetry 1600 ms, RetryDelayMs gives 100 before the first attempt, then 200, 400, 800,
    // 1600, 1600.
    m_delay = std::min(m_delay * 2, m_limits.longestRetry);
    const Clock::time_point now = m_now();
    // At most one warning per summaryEvery, counted from the loss or the last warning; attempts
    // and the last error are still recorded when no warning is traced.
    if (now - m_lastReport < m_limits.summaryEvery) return;
    m_lastReport = now;
    TraceWarning("LINE STILL LOST(%s): %u reopen attempts failed in %u s, the last with %d\r\n",
                 name, m_attempts, SecondsLost(), static_cast<int>(error));
}

void LineLoss::Back(const char* name) {
    // Back without an earlier Lost traces nothing; the attempt count stays until the next Lost
    // resets it.
    if (!m_lost) return;
    m_lost = false;
    TraceSystem("LINE BACK(%s): open again after %u failed attempts in %u s\r\n", name, m_attempts,
                SecondsLost());
}

std::uint32_t LineLoss::SecondsLost() const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(m_now() - m_since).count());
}

}  // namespace linkhost
