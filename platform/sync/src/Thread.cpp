// Threads started by this layer: the thread function's frame (registration, body, retirement,
// signalling) and the Thread handle class.
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>

#include "Identity.h"
#include "Runtime.h"
#include "ThreadObject.h"
#include "ThreadState.h"
#include "kova/fault/alt_stack.h"

namespace kova::sync {

namespace detail {

void ThreadObject::end(std::uint32_t code) {
    ProcessGuard lock;
    exitCode = code;
    ended = true;
    setLocked();
}

namespace {

// An exception that leaves a thread function ends that thread, not the process: it is reported
// on standard error and becomes the thread's exit code, as an unhandled C++ exception's code.
constexpr std::uint32_t kExceptionExitCode = 0xE06D7363u;

std::uint32_t runBody(std::function<std::uint32_t()>& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread %u ended by an exception: %s\n",
                     static_cast<unsigned>(cachedThreadId()), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread %u ended by an exception\n",
                     static_cast<unsigned>(cachedThreadId()));
    }
    return kExceptionExitCode;
}

void runThread(const std::shared_ptr<ThreadObject>& object, std::function<std::uint32_t()>& body,
               std::promise<void>& started) {
    kova::fault::ensureAltStack();
    ThreadState& self = ThreadState::current();  // registered before start() returns
    object->tid.store(self.tid, std::memory_order_release);
    started.set_value();  // `started` is gone after this
    const std::uint32_t code = runBody(body);
    body = nullptr;  // the function's captures go while the thread is still whole
    // Mutexes are abandoned before the thread object is signalled, as waiters expect.
    self.retire();
    object->end(code);
    object->finished.store(true, std::memory_order_release);
}

ThreadObject* threadOf(const Waitable& handle) {
    if (!handle.valid()) {
        setLastError(err::kInvalidHandle);
        return nullptr;
    }
    return static_cast<ThreadObject*>(handle.object().get());
}

}  // namespace

}  // namespace detail

Thread Thread::start(std::function<std::uint32_t()> body) {
    if (!body) {
        setLastError(err::kInvalidParameter);
        return Thread();
    }
    auto object = std::make_shared<detail::ThreadObject>();
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread thread;
    try {
        thread = std::thread([object, body = std::move(body), &started]() mutable {
            detail::runThread(object, body, started);
        });
    } catch (const std::system_error&) {
        setLastError(err::kNotEnoughMemory);
        return Thread();
    }
    detail::runtime().roster.add(object, std::move(thread));
    ready.wait();
    return Thread(std::move(object));
}

ThreadId Thread::id() const noexcept {
    const auto* object =
        valid() ? static_cast<const detail::ThreadObject*>(object_.get()) : nullptr;
    return object ? object->tid.load(std::memory_order_acquire) : 0;
}

bool Thread::exitCode(std::uint32_t* code) const {
    auto* object = detail::threadOf(*this);
    if (!object) return false;
    std::lock_guard lock(detail::processLock());
    if (code) *code = object->ended ? object->exitCode : 259;  // STILL_ACTIVE while running
    return true;
}

void Thread::join() {
    auto* object = detail::threadOf(*this);
    if (!object || object->tid.load(std::memory_order_acquire) == detail::cachedThreadId()) return;
    waitForSingle(*this, kInfinite);
    detail::runtime().roster.join(*object);
}

}  // namespace kova::sync
