// The scripted transport of the protocol tests.
#include "FakeTransport.h"

#include <algorithm>

namespace kova::vr31::test {

// The notify comes after the lock is released, so a woken reader can take the mutex at once.
void FakeTransport::feed(const Bytes& bytes) {
    {
        std::lock_guard lock(mutex_);
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
}

// later_ stays sorted by arrival time. Inserting before the first entry strictly later keeps equal
// times in feed order: with entries at 100 and 300, a new one due at 100 goes between them.
void FakeTransport::feedLater(std::uint32_t delayMs, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t at = virtualMs_ + delayMs;
    auto place =
        std::find_if(later_.begin(), later_.end(), [&](const Later& l) { return l.atMs > at; });
    later_.insert(place, Later{at, bytes});
}

// Runs with mutex_ held by the caller. It moves entries only while `ready` is false, so bytes not
// yet needed stay queued. The clock never moves backward: at 500 with an entry due at 400, it
// stays at 500.
bool FakeTransport::arrive(std::uint64_t untilMs, const std::function<bool()>& ready) {
    while (!ready() && !later_.empty() && later_.front().atMs <= untilMs) {
        virtualMs_ = std::max(virtualMs_, later_.front().atMs);
        stream_.insert(stream_.end(), later_.front().bytes.begin(), later_.front().bytes.end());
        later_.pop_front();
    }
    return ready();
}

void FakeTransport::feedTransfer(const Bytes& bytes) {
    {
        std::lock_guard lock(mutex_);
        transfers_.push_back(bytes);
    }
    changed_.notify_all();
}

std::vector<Op> FakeTransport::ops() const {
    std::lock_guard lock(mutex_);
    return ops_;
}

std::vector<Bytes> FakeTransport::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool FakeTransport::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::uint64_t FakeTransport::virtualMs() const {
    std::lock_guard lock(mutex_);
    return virtualMs_;
}

bool FakeTransport::write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    Bytes copy(bytes.begin(), bytes.end());
    // refuseWrite runs outside the lock, and module runs after it is released. A callback can
    // therefore call feed() or the locked accessors without deadlocking on the non-recursive
    // mutex.
    const bool refused = refuseWrite && refuseWrite(copy);
    {
        std::lock_guard lock(mutex_);
        const bool ok = !refused && !stopRequested();
        ops_.push_back({Op::Write, bytes.size(), timeoutMs, ok});
        if (!ok) {
            // A failed write costs its full time-out in virtual time, as a real one would.
            virtualMs_ += timeoutMs;
            return false;
        }
        stream_.clear();  // a serial write purges what was not read
        written_.push_back(copy);
    }
    if (module) module(*this, copy);
    return true;
}

bool FakeTransport::await(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs,
                          const std::function<bool()>& ready) {
    if (stopRequested()) return false;
    const std::uint64_t deadline = virtualMs_ + timeoutMs;
    if (arrive(deadline, ready)) return true;
    // Without blocking, a miss just jumps the virtual clock to the deadline and fails at once,
    // with no real waiting.
    if (!blockWhenEmpty) {
        virtualMs_ = deadline;
        return false;
    }
    waiting_ = true;
    // wait_for releases the mutex while blocked, so waiting() and feed*() can run meanwhile. This
    // branch does not move the virtual clock, and only feed(), feedTransfer() or a stop wakes it.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return stopRequested() || ready(); });
    waiting_ = false;
    // This is checked again after the wait, so a stop wins even if data arrived at the same
    // moment.
    return !stopRequested() && ready();
}

// The read succeeds only once the whole span is available; on a time-out nothing is consumed. The
// third argument is ignored.
bool FakeTransport::readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs, std::size_t) {
    std::unique_lock lock(mutex_);
    const bool ok = await(lock, timeoutMs, [&] { return stream_.size() >= bytes.size(); });
    ops_.push_back({Op::ReadExact, bytes.size(), timeoutMs, ok});
    if (!ok) return false;
    std::copy_n(stream_.begin(), bytes.size(), bytes.begin());
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    return true;
}

std::optional<std::size_t> FakeTransport::readTransfer(std::span<std::uint8_t> bytes,
                                                       std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const bool ok = await(lock, timeoutMs, [&] { return !transfers_.empty(); });
    ops_.push_back({Op::ReadTransfer, bytes.size(), timeoutMs, ok});
    if (!ok) return std::nullopt;
    Bytes& next = transfers_.front();
    // A buffer smaller than the transfer takes its head and leaves the rest as the next transfer.
    // A 10-byte transfer read into 4 bytes returns 4 and keeps 6.
    const std::size_t n = std::min(next.size(), bytes.size());
    std::copy_n(next.begin(), n, bytes.begin());
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    if (next.empty()) transfers_.pop_front();
    return n;
}

// A pause only advances virtual time; it never sleeps.
void FakeTransport::pause(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    ops_.push_back({Op::Pause, 0, ms, true});
    virtualMs_ += ms;
}

std::chrono::steady_clock::time_point FakeTransport::now() const {
    std::lock_guard lock(mutex_);
    // Virtual milliseconds are mapped onto steady_clock from a fixed epoch, so callers that
    // compute deadlines from now() follow the virtual clock.
    return epoch_ + std::chrono::milliseconds(virtualMs_);
}

void FakeTransport::wakeWaiter() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace kova::vr31::test
