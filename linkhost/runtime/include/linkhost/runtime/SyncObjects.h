// The server's lock objects: a recursive critical section and the three kernel objects (event,
// mutex, semaphore), all behind one Lock/Unlock interface so containers and the log can treat
// them alike. Not the containers themselves (List.h, Map.h) and not threads (Thread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "kova/sync/sync.h"

namespace linkhost {

inline constexpr std::uint32_t kInfinite = kova::sync::kInfinite;

// Root of the lockable family. Lock and Unlock are pure: a class that forgets them cannot be
// instantiated at all.
class CLockable {
  public:
    CLockable() = default;
    CLockable(const CLockable&) = delete;
    CLockable& operator=(const CLockable&) = delete;
    virtual ~CLockable() = default;

    virtual bool Lock(std::uint32_t timeoutMs = kInfinite) = 0;
    virtual bool Unlock() = 0;
};

// Recursive for the owning thread; the time-out is ignored. Like a Win32 critical section it
// spins briefly before it sleeps, since the sections it guards are short.
class CCriticalSection : public CLockable {
  public:
    bool Lock(std::uint32_t timeoutMs = kInfinite) override;
    bool Unlock() override;

  private:
    std::atomic<int> m_state{0};                // 0 free, 1 held, 2 held and someone sleeps
    std::atomic<const void*> m_owner{nullptr};  // the owning thread's tag, null when free
    std::uint32_t m_depth = 0;                  // changed only by the owner
};

// Holds a lockable for one scope.
class CAutoLock {
  public:
    explicit CAutoLock(CLockable& lock, std::uint32_t timeoutMs = kInfinite)
        : m_lock(lock), m_locked(lock.Lock(timeoutMs)) {}
    ~CAutoLock() {
        if (m_locked) m_lock.Unlock();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    bool IsLocked() const { return m_locked; }

  private:
    CLockable& m_lock;
    bool m_locked;
};

// A kernel object. Lock waits alertably for it (again after every APC); TRUE only when it was
// signalled. Create/close of the handle must not race with waits on the same object.
class CSyncObject : public CLockable {
  public:
    virtual const char* GetClassName() const { return "CSyncObject"; }
    bool Lock(std::uint32_t timeoutMs = kInfinite) override;
    bool IsValid() const { return Handle().valid(); }
    virtual const kova::sync::Waitable& Handle() const = 0;
};

class CEvent : public CSyncObject {
  public:
    CEvent() = default;
    CEvent(bool initiallySignalled, bool manualReset, std::string_view name = {});
    // Closes a held handle first; a name that exists opens the existing event.
    bool Create(bool initiallySignalled, bool manualReset, std::string_view name = {});
    const char* GetClassName() const override { return "CEvent"; }
    bool Unlock() override { return SetEvent(); }
    bool SetEvent();
    bool ResetEvent();
    const kova::sync::Event& Handle() const override { return m_hObject; }

  private:
    kova::sync::Event m_hObject;
};

class CMutex : public CSyncObject {
  public:
    CMutex() = default;
    CMutex(bool initiallyOwned, std::string_view name = {});
    bool Create(bool initiallyOwned, std::string_view name = {});
    const char* GetClassName() const override { return "CMutex"; }
    bool Unlock() override;
    const kova::sync::Mutex& Handle() const override { return m_hObject; }

  private:
    kova::sync::Mutex m_hObject;
};

class CSemaphore : public CSyncObject {
  public:
    CSemaphore() = default;
    CSemaphore(std::int32_t initialCount, std::int32_t maximumCount, std::string_view name = {});
    bool Create(std::int32_t initialCount, std::int32_t maximumCount, std::string_view name = {});
    const char* GetClassName() const override { return "CSemaphore"; }
    bool Unlock() override { return Release(1); }
    bool Release(std::int32_t count, std::int32_t* previousCount = nullptr);
    const kova::sync::Semaphore& Handle() const override { return m_hObject; }

  private:
    kova::sync::Semaphore m_hObject;
};

}  // namespace linkhost
