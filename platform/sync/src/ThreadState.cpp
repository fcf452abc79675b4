// Per-thread states: lazy creation and registration, retirement at thread end, the sleep and
// wake hand-shake, and the APC queue.
#include "ThreadState.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "Futex.h"
#include "Identity.h"
#include "MutexObject.h"
#include "Runtime.h"

namespace kova::sync::detail {

namespace {

// Rounds of busy waiting before going to sleep: a thread that is answered within a few
// microseconds (a ping-pong partner on another core) never pays for a system call.
constexpr int kSpinRounds = 200;

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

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

}  // namespace

ThreadState::~ThreadState() {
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
    std::deque<std::function<void()>> dropped;
    std::vector<std::shared_ptr<Object>> owned;
    std::lock_guard lock(processLock());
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
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
    wakeState_.store(kSpinning, std::memory_order_release);
}

void ThreadState::sleep(const timespec* timeout) noexcept {
    for (int i = 0; i < kSpinRounds; ++i) {
        if (wakeState_.load(std::memory_order_acquire) == kNotified) return;
        cpuRelax();
    }
    int expected = kSpinning;
    if (!wakeState_.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel))
        return;  // woken while spinning
    if (futexWord_) {
        futexWait(futexWord_, futexExpected_, timeout);
        return;
    }
    pollfd wakeFd{wakeFd_, POLLIN, 0};
    if (::ppoll(&wakeFd, 1, timeout, nullptr) > 0 && (wakeFd.revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
    }
}

void ThreadState::endSleep() noexcept {
    wakeState_.store(kIdle, std::memory_order_relaxed);
    futexWord_ = nullptr;
}

void ThreadState::wake() noexcept {
    // Only a thread that committed to sleeping needs a system call; a spinning one sees the
    // state change by itself. A wake that arrives after the thread stopped waiting is at most
    // one spurious return from its next sleep.
    if (wakeState_.exchange(kNotified, std::memory_order_acq_rel) != kSleeping) return;
    if (futexWord_) {
        futexWord_->fetch_add(1, std::memory_order_release);
        futexWakeAll(futexWord_);
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

void queueApcLocked(ThreadState& thread, std::function<void()> routine) {
    thread.apcs.push_back(std::move(routine));
    if (thread.alertableWait) thread.wake();
}

bool runApcs(ThreadState& self) {
    bool ran = false;
    for (;;) {
        std::function<void()> apc;
        {
            std::lock_guard lock(processLock());
            if (self.apcs.empty()) break;
            apc = std::move(self.apcs.front());
            self.apcs.pop_front();
        }
        apc();
        ran = true;
    }
    return ran;
}

}  // namespace kova::sync::detail
