// Per-thread states: lazy creation and registration, retirement at thread end, the sleep and
// wake hand-shake, and the APC queue.
#include "ThreadState.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "Futex.h"
#include "Identity.h"
#include "MutexObject.h"
#include "Runtime.h"

namespace kova::sync::detail {

namespace {

thread_local ThreadState* tState = nullptr;
thread_local bool tHolderGone = false;

// Owns the calling thread's state; its destructor retires the thread as it ends (the main
// thread's at exit, before static objects go).
struct Holder {
    std::shared_ptr<ThreadState> state;
    ~Holder() {
        if (state) state->retire();
        tState = nullptr;
        tHolderGone = true;
    }
};
thread_local Holder tHolder;

std::shared_ptr<ThreadState> makeRegistered() {
    auto state = std::make_shared<ThreadState>(cachedThreadId());
    std::lock_guard lock(processLock());
    runtime().threads[state->tid] = state.get();
    return state;
}

// A thread that uses the layer from its own thread_local destructors, after the holder went,
// keeps its state in a pthread key instead; key destructors run after thread_local ones.
void retireLate(void* slot) {
    auto* state = static_cast<std::shared_ptr<ThreadState>*>(slot);
    (*state)->retire();
    delete state;
}

pthread_key_t lateKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        ::pthread_key_create(&k, &retireLate);
        return k;
    }();
    return key;
}

// Wakes decided under this thread's ProcessGuard, made once it releases the lock.
struct DeferredRings {
    bool active = false;
    std::size_t count = 0;
    std::array<ThreadState*, 16> targets{};  // when full, further wakes are made at once
};
thread_local DeferredRings tDeferred;

}  // namespace

ProcessGuard::ProcessGuard() {
    processLock().lock();
    tDeferred.active = true;
}

ProcessGuard::~ProcessGuard() {
    tDeferred.active = false;
    const std::size_t count = std::exchange(tDeferred.count, 0);
    const auto targets = tDeferred.targets;
    processLock().unlock();
    for (std::size_t i = 0; i < count; ++i) targets[i]->ring();
}

ThreadState::~ThreadState() {
    // A waker may still be about to write to the descriptor; that takes a moment at most.
    while (ringsInFlight_.load(std::memory_order_acquire) != 0) ::sched_yield();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ThreadState& ThreadState::current() {
    if (tState) return *tState;
    return *currentShared();
}

std::shared_ptr<ThreadState> ThreadState::currentShared() {
    if (!tHolderGone) {
        if (!tHolder.state) {
            tHolder.state = makeRegistered();
            tState = tHolder.state.get();
        }
        return tHolder.state;
    }
    auto* slot = static_cast<std::shared_ptr<ThreadState>*>(::pthread_getspecific(lateKey()));
    if (!slot) {
        slot = new std::shared_ptr<ThreadState>(makeRegistered());
        ::pthread_setspecific(lateKey(), slot);
    }
    return *slot;
}

ThreadState* ThreadState::find(ThreadId tid) {
    auto& threads = runtime().threads;
    const auto it = threads.find(tid);
    return it == threads.end() ? nullptr : it->second;
}

void ThreadState::retire() {
    // Both are destroyed after the lock is released: APCs and owned objects may run user code
    // or close the last handle.
    std::deque<Apc> dropped;
    std::vector<std::shared_ptr<Object>> owned;
    ProcessGuard lock;
    if (retired) return;
    retired = true;
    auto& threads = runtime().threads;
    if (const auto it = threads.find(tid); it != threads.end() && it->second == this)
        threads.erase(it);
    owned.swap(ownedMutexes);
    for (auto& mutex : owned) static_cast<MutexObject&>(*mutex).abandonBy(*this);
    dropped.swap(apcs);
}

bool ThreadState::ensureWakeDescriptor() {
    if (wakeFd_ >= 0) return true;
    const int fd = ::eventfd(0, EFD_CLOEXEC);  // blocking: a read is a sleep
    if (fd < 0) {
        setLastError(win32FromErrno(errno));
        return false;
    }
    std::lock_guard lock(processLock());
    wakeFd_ = fd;
    return true;
}

void ThreadState::beginSleep(std::atomic<std::uint32_t>* word, std::uint32_t expected) noexcept {
    futexWord_ = word;
    futexExpected_ = expected;
    wakeState_.store(kArmed, std::memory_order_release);
}

void ThreadState::sleep(const timespec* timeout) noexcept {
    // No busy waiting first: on a small, busy machine the spinning thread would hold the core
    // that the thread it waits for needs.
    // Read before committing: a wake after the commit changes the word, so the futex call
    // returns at once instead of sleeping through it.
    const std::uint32_t seen = ownWord_.load(std::memory_order_acquire);
    if (!futexWord_) sleepsOnOwnWord_.store(true, std::memory_order_relaxed);
    int expected = kArmed;
    if (!wakeState_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel))
        return;  // woken between arming and here
    if (futexWord_)
        futexWait(futexWord_, futexExpected_, timeout);
    else
        futexWaitPrivate(&ownWord_, seen, timeout);
}

short ThreadState::sleepWatching(const timespec* timeout, const DescriptorWatch& watch) noexcept {
    sleepsOnOwnWord_.store(false, std::memory_order_relaxed);
    int expected = kArmed;
    if (!wakeState_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel))
        return 0;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch.fd, watch.events, 0}};
    if (::ppoll(fds, 2, timeout, nullptr) <= 0) return 0;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
    }
    return fds[1].revents;
}

void ThreadState::endSleep() noexcept {
    wakeState_.store(kIdle, std::memory_order_relaxed);
    futexWord_ = nullptr;
}

void ThreadState::wake() noexcept {
    // Only a thread that committed to sleeping needs a system call; an armed one sees the state
    // change before it would sleep. A wake that arrives after the thread stopped waiting is at most
    // one spurious return from its next sleep.
    if (wakeState_.exchange(kNotified, std::memory_order_acq_rel) != kSleeping) return;
    if (futexWord_) {
        futexWord_->fetch_add(1, std::memory_order_release);
        futexWakeAll(futexWord_);
        return;
    }
    ringsInFlight_.fetch_add(1, std::memory_order_relaxed);
    if (tDeferred.active && tDeferred.count < tDeferred.targets.size())
        tDeferred.targets[tDeferred.count++] = this;
    else
        ring();
}

void ThreadState::ring() noexcept {
    // A wake made after the thread stopped waiting only makes its next sleep return early.
    // The kind is read now, not when the wake was decided: a ring meant for a sleep that has
    // since timed out reaches the next sleep at most, as one early return.
    if (sleepsOnOwnWord_.load(std::memory_order_acquire)) {
        ownWord_.fetch_add(1, std::memory_order_release);
        futexWakeOnePrivate(&ownWord_);
    } else {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }
    ringsInFlight_.fetch_sub(1, std::memory_order_release);
}

std::vector<std::function<void()>> ThreadState::withdrawApcs(const void* source) {
    std::vector<std::function<void()>> withdrawn;
    std::erase_if(apcs, [&](Apc& apc) {
        if (apc.source != source) return false;
        withdrawn.push_back(std::move(apc.routine));
        return true;
    });
    return withdrawn;
}

void queueApcLocked(ThreadState& thread, std::function<void()> routine, const void* source) {
    thread.apcs.push_back(ThreadState::Apc{std::move(routine), source});
    if (thread.alertableWait) thread.wake();
}

bool runApcs(ThreadState& self) {
    bool ran = false;
    for (;;) {
        std::function<void()> apc;
        {
            std::lock_guard lock(processLock());
            if (self.apcs.empty()) break;
            apc = std::move(self.apcs.front().routine);
            self.apcs.pop_front();
        }
        apc();
        ran = true;
    }
    return ran;
}

}  // namespace kova::sync::detail
