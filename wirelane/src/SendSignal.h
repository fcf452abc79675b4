// What a sender waits on when the socket did not take its block at once: the worker posts it on
// the send's completion. Held by the send's request and by its sender, so that a sender that
// timed out can leave while the request stays until its completion.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace wirelane {

class SendSignal {
  public:
    void post();
    // True when post() came within timeoutMs (kova::sync::kInfinite: no limit).
    bool waitFor(std::uint32_t timeoutMs);
    // Makes a signal nobody else holds any more ready for the next send.
    void rearm();

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_posted = false;  // guarded by m_lock
};

}  // namespace wirelane
