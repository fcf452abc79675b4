// The one timer thread of the process: fires each armed timer at its due time (and again
// every period). Started on first use, joined at process exit. Not for timer rules
// (TimerObject.h).
//
// Shared between threads; its queue is guarded by the process lock, on which it also sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>

namespace kova::sync::detail {

class TimerObject;

// Expiries by due time; a timer whose handles all closed is skipped when its time comes.
using TimerQueue = std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<TimerObject>>;

class TimerService {
  public:
    // Process lock held: fires `timer` at timer->due (once; a periodic timer schedules itself
    // again as it fires). unschedule takes back a scheduled expiry.
    void schedule(const std::shared_ptr<TimerObject>& timer);
    void unschedule(TimerObject& timer);
    // Stops and joins the thread; takes the process lock.
    void stop();

  private:
    void run();

    using Clock = std::chrono::steady_clock;

    TimerQueue queue_;  // process lock
    // The expiry the thread sleeps until (max: none); it wakes then whatever was cancelled.
    Clock::time_point sleepingUntil_ = Clock::time_point::min();  // process lock
    std::condition_variable changed_;
    std::thread thread_;     // process lock
    bool stopping_ = false;  // process lock
};

}  // namespace kova::sync::detail
