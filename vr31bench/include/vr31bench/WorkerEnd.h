// The end of a page's worker thread as the user-interface thread waits for it: the worker marks
// its start and end; the waiter releases whatever the worker waits on (the driver's iStopWait)
// in rounds until the end came or a bound passed, so that leaving a page never hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vr31bench {

class CWorkerEnd {
  public:
    void begin();
    void end();
    bool ended() const;
    // Calls `release` every 20 ms until the worker ended or `bound` passed; whether it ended.
    bool waitEnded(std::chrono::milliseconds bound, const std::function<void()>& release);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // guarded by mutex_
    bool ended_ = true;                // guarded by mutex_
};

}  // namespace vr31bench
