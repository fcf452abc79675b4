// The timer thread: sleeps on the process lock until the earliest due time, then fires.
#include "TimerService.h"

#include <mutex>

#include "Runtime.h"
#include "TimerObject.h"
#include "kova/fault/alt_stack.h"

namespace kova::sync::detail {

void TimerService::schedule(const std::shared_ptr<TimerObject>& timer) {
    if (stopping_) return;
    timer->queued = queue_.emplace(timer->due, timer);
    if (!thread_.joinable())
        thread_ = std::thread([this] {
            kova::fault::ensureAltStack();
            run();
        });
    // Only an expiry earlier than the one the thread sleeps towards needs it awake: a time-out
    // armed and cancelled per request would otherwise cost a thread switch each time.
    if (timer->due < sleepingUntil_) changed_.notify_one();
}

void TimerService::unschedule(TimerObject& timer) {
    if (!timer.queued) return;
    queue_.erase(*timer.queued);
    timer.queued.reset();
}

void TimerService::stop() {
    std::thread thread;
    {
        std::lock_guard lock(processLock());
        stopping_ = true;
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) thread.join();
}

void TimerService::run() {
    std::unique_lock lock(processLock());
    while (!stopping_) {
        if (queue_.empty()) {
            sleepingUntil_ = Clock::time_point::max();
            changed_.wait(lock);
            continue;
        }
        const auto first = queue_.begin();
        if (const auto due = first->first; due > Clock::now()) {
            sleepingUntil_ = due;
            changed_.wait_until(lock, due);  // a copy: the entry may go while we sleep
            continue;
        }
        std::shared_ptr<TimerObject> timer = first->second.lock();
        queue_.erase(first);
        if (!timer) continue;
        timer->queued.reset();
        timer->fire();
        // The last reference may go here, and with it the timer's routine: not under the lock.
        lock.unlock();
        timer.reset();
        lock.lock();
    }
}

}  // namespace kova::sync::detail
