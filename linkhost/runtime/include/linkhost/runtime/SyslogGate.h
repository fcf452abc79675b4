// How many error reports reach the system log. Every report is in the trace file; the system
// log gets them at a bounded rate, so a client that makes the server fail a call over and over
// (RecvData polled with short time-outs, a lost line) cannot flood the journal. A burst of
// kBurst reports passes at once, then one more every kRefillMs; those held back are counted and
// the next report that passes is preceded by one line saying how many. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace linkhost {

class SyslogGate {
  public:
    static constexpr std::uint32_t kBurst = 10;
    static constexpr std::uint64_t kRefillMs = 6000;  // so at most ten a minute in a flood

    using Clock = std::uint64_t (*)();  // milliseconds, never going back
    static std::uint64_t MonotonicMs();

    explicit SyslogGate(Clock now = MonotonicMs);

    struct Verdict {
        bool pass;               // send this report
        std::uint32_t heldBack;  // reports held back since the last one passed (when pass)
    };
    Verdict Admit();

  private:
    const Clock m_now;
    std::mutex m_lock;
    std::uint32_t m_tokens = kBurst;  // guarded by m_lock
    std::uint64_t m_refilled;         // guarded by m_lock: when m_tokens was last brought up
    std::uint32_t m_heldBack = 0;     // guarded by m_lock
};

// Sends an error report's text to the system log at debug priority (the debugger output of this
// platform), through the process-wide gate.
void ReportToSyslog(const char* text);

}  // namespace linkhost
