// Lock objects over the platform's kernel objects; named ones follow the create-or-open rule.
#include "linkhost/runtime/SyncObjects.h"

#include "linkhost/runtime/Alertable.h"

namespace linkhost {
namespace {

// An existing handle is closed first; when creation gives no handle because the name exists,
// the existing object is opened instead.
template <class Handle, class Make>
bool createNamed(Handle& handle, std::string_view name, Make make) {
    // The old handle is closed first, so a failed create leaves an invalid handle rather than the
    // previous object.
    handle.close();
    handle = make();
    // Only a named object can already exist, and only kAlreadyExists leads to the open. The opened
    // object keeps its own state, so the creation arguments then have no effect.
    if (!handle.valid() && !name.empty() && kova::lastError() == kova::err::kAlreadyExists)
        handle = Handle::open(name);
    return handle.valid();
}

}  // namespace

namespace {

constexpr int kSpins = 64;

// A per-thread address: cheaper to read than any thread id.
const void* threadTag() {
    // Each thread has its own instance of this variable, so threads that are alive at the same
    // time get different addresses.
    thread_local const char tag = 0;
    return &tag;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    // A pause hint on x86; on other processors the spin just loops.
    __builtin_ia32_pause();
#endif
}

}  // namespace

// A three-state lock: taken with one exchange when free; otherwise a short spin that only reads,
// then sleeping on the state word.
bool CCriticalSection::Lock(std::uint32_t) {
    // The wait has no time limit; the argument is not used.
    const void* self = threadTag();
    // Only the owner can find its own tag here, because the tag is stored only while the lock is
    // held, so this check is enough for re-entry.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    int expected = 0;
    // State 0 is free, 1 is held with no sleepers, and 2 is held with possible sleepers.
    bool held = m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed);
    for (int i = 0; i < kSpins && !held; ++i) {
        relax();
        expected = 0;
        // Reading first keeps the spin from writing to the shared word while the lock is held.
        held = m_state.load(std::memory_order_relaxed) == 0 &&
               m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }
    if (!held) {
        // Exchanging in 2 marks that someone may be asleep. If the old value was 0 the lock is
        // taken, still marked 2, which costs at most one extra wake-up at unlock.
        while (m_state.exchange(2, std::memory_order_acquire) != 0)
            m_state.wait(2, std::memory_order_relaxed);
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

bool CCriticalSection::Unlock() {
    // Must be called by the owning thread, once for each Lock.
    if (--m_depth == 0) {
        m_owner.store(nullptr, std::memory_order_relaxed);
        // Only state 2 can have sleepers, so only then is one woken.
        if (m_state.exchange(0, std::memory_order_release) == 2) m_state.notify_one();
    }
    return true;
}

bool CSyncObject::Lock(std::uint32_t timeoutMs) {
    const kova::sync::Waitable& handle = Handle();
    if (!handle.valid()) return false;
    // A timeout, a completion wake or any other result returns false.
    return AlertableWait(handle, timeoutMs) == kova::sync::kWaitObject0;
}

CEvent::CEvent(bool initiallySignalled, bool manualReset, std::string_view name) {
    // The result of Create is not kept; an invalid handle makes Lock, SetEvent and ResetEvent
    // return false.
    Create(initiallySignalled, manualReset, name);
}

bool CEvent::Create(bool initiallySignalled, bool manualReset, std::string_view name) {
    return createNamed(m_hObject, name, [&] {
        return kova::sync::Event::create(
            manualReset ? kova::sync::ResetMode::Manual : kova::sync::ResetMode::Auto,
            initiallySignalled, name);
    });
}

bool CEvent::SetEvent() {
    return m_hObject.valid() && m_hObject.set();
}
bool CEvent::ResetEvent() {
    return m_hObject.valid() && m_hObject.reset();
}

CMutex::CMutex(bool initiallyOwned, std::string_view name) {
    Create(initiallyOwned, name);
}

bool CMutex::Create(bool initiallyOwned, std::string_view name) {
    // As with the event, when the name already exists the opened mutex is not taken, whatever
    // initiallyOwned says.
    return createNamed(m_hObject, name,
                       [&] { return kova::sync::Mutex::create(initiallyOwned, name); });
}

bool CMutex::Unlock() {
    return m_hObject.valid() && m_hObject.release();
}

CSemaphore::CSemaphore(std::int32_t initialCount, std::int32_t maximumCount,
                       std::string_view name) {
    Create(initialCount, maximumCount, name);
}

bool CSemaphore::Create(std::int32_t initialCount, std::int32_t maximumCount,
                        std::string_view name) {
    return createNamed(m_hObject, name, [&] {
        return kova::sync::Semaphore::create(initialCount, maximumCount, name);
    });
}

bool CSemaphore::Release(std::int32_t count, std::int32_t* previousCount) {
    // Returns false when there is no handle, without touching previousCount.
    return m_hObject.valid() && m_hObject.release(count, previousCount);
}

}  // namespace linkhost
