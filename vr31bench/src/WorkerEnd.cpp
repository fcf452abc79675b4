// Waiting for a worker's end with a bound.
#include "vr31bench/WorkerEnd.h"

namespace vr31bench {

void CWorkerEnd::begin() {
    std::lock_guard lock(mutex_);
    ended_ = false;
}

void CWorkerEnd::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool CWorkerEnd::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool CWorkerEnd::waitEnded(std::chrono::milliseconds bound, const std::function<void()>& release) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        release();  // a wait that begins after it is released by the next round
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ended_; });
    }
    return ended_;
}

}  // namespace vr31bench
