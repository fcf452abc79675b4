// The module lock count of this binary and the rule that runs when it falls to 0.
#include "kova/com/module.h"

#include <atomic>
#include <mutex>

namespace kova::com {

struct Module::State {
    std::atomic<LONG> count{0};
    std::mutex ruleMutex;
    std::function<void()> rule;  // guarded by ruleMutex
};

Module& Module::instance() {
    static Module module;
    return module;
}

Module::State& Module::state() const {
    // An ordinary static, so an in-process server library leaves nothing behind when it is
    // unloaded; the runtime's threads, which may release objects, end before it is destroyed.
    static State s;
    return s;
}

LONG Module::lock() noexcept {
    return state().count.fetch_add(1, std::memory_order_acq_rel) + 1;
}

LONG Module::unlock() noexcept {
    State& s = state();
    const LONG left = s.count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        std::function<void()> rule;
        {
            std::lock_guard lock(s.ruleMutex);
            rule = s.rule;
        }
        if (rule) rule();
    }
    return left;
}

LONG Module::lockCount() const noexcept {
    return state().count.load(std::memory_order_acquire);
}

void Module::setLastUnlockRule(std::function<void()> rule) {
    State& s = state();
    std::lock_guard lock(s.ruleMutex);
    s.rule = std::move(rule);
}

}  // namespace kova::com
