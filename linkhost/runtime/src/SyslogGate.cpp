// Token bucket in front of the system log for error reports.
#include "linkhost/runtime/SyslogGate.h"

#include <syslog.h>
#include <time.h>

namespace linkhost {

std::uint64_t SyslogGate::MonotonicMs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock does not jump when the wall clock is changed.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

SyslogGate::SyslogGate(Clock now) : m_now(now), m_refilled(now()) {}

SyslogGate::Verdict SyslogGate::Admit() {
    std::lock_guard guard(m_lock);
    const std::uint64_t now = m_now();
    // Only whole intervals earn tokens: after 2.5 intervals, 2 tokens are added and m_refilled
    // moves on by exactly 2 intervals, so the leftover half counts next time.
    const std::uint64_t earned = (now - m_refilled) / kRefillMs;
    // When the bucket fills, the clock restarts at now, so idle time never stores more than kBurst
    // tokens.
    if (m_tokens + earned >= kBurst) {
        m_tokens = kBurst;
        m_refilled = now;
    } else {
        m_tokens += static_cast<std::uint32_t>(earned);
        m_refilled += earned * kRefillMs;
    }
    if (m_tokens == 0) {
        ++m_heldBack;
        return {false, 0};
    }
    --m_tokens;
    // Refused reports are counted and handed back with the next report that is let through, then
    // the count starts again from 0.
    const std::uint32_t heldBack = m_heldBack;
    m_heldBack = 0;
    return {true, heldBack};
}

void ReportToSyslog(const char* text) {
    static SyslogGate gate;
    const SyslogGate::Verdict verdict = gate.Admit();
    if (!verdict.pass) return;
    // The notice about refused reports uses the same token as the report itself.
    if (verdict.heldBack != 0)
        ::syslog(LOG_DEBUG, "%u error reports were not sent here (the trace file has them all)",
                 verdict.heldBack);
    ::syslog(LOG_DEBUG, "%s", text);
}

}  // namespace linkhost
