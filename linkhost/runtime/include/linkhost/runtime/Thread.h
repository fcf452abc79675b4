// CThread: a worker thread with a start count and an overridable life cycle (InitInstance, Run,
// ExitInstance, PostQuit) that traces its creation, begin, end and exit. Work reaches it as APCs.
// Thread-safe: Start and Stop run one at a time (m_lifeLock), so the start count and the thread
// handle change together; handle and id are guarded by m_lock, which is never held while waiting.
// The thread's own body must not Start or Stop its object: a Stop in another thread may be waiting
// for it while holding m_lifeLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "kova/sync/sync.h"
#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

class CThread {
  public:
    enum State : std::int32_t {
        kNotStarted = 0,
        kStarting = 1,
        kRunning = 2,
        kEnding = 3,
        kExited = 4
    };

    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Owners stop the thread first. As a safety net the destructor still waits for the end of
    // the last thread's body, so no thread outlives the object it runs on.
    virtual ~CThread();

    virtual const char* GetClassName() const { return "CThread"; }
    virtual bool InitInstance() { return true; }
    virtual std::int32_t ExitInstance() { return 0; }
    // Default: waits alertably for the stop event, so the thread is a plain APC worker.
    virtual std::uint32_t Run();
    virtual void PostQuit() { m_stopEvent.SetEvent(); }

    // The first Start creates the thread (its result is Create's), after the end of a thread
    // that an earlier Stop told to quit; later ones only count. The stack size is accepted for
    // the callers' sake; the platform picks the size.
    bool Start(std::uint32_t stackSize = 0);
    // The last Stop ends the thread (Terminate) and waits for it. Returns the new count; never
    // below 0.
    std::int32_t Stop(std::uint32_t timeoutMs);
    bool Create(std::uint32_t stackSize = 0);
    // Asks the thread to quit and, unless called from the thread itself, waits for it.
    void Terminate(std::uint32_t timeoutMs);
    bool QueueAPC(void (*routine)(void*), void* data);
    bool QueueAPC(std::function<void()> routine);

    std::int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    std::int32_t GetStartCount() const { return m_startCount.load(std::memory_order_acquire); }
    kova::sync::ThreadId GetThreadId();
    CEvent& StopEvent() { return m_stopEvent; }
    CEvent& RunningEvent() { return m_runningEvent; }

  private:
    std::uint32_t Body();

    CCriticalSection m_lifeLock;                // held through a whole Start or Stop
    std::atomic<std::int32_t> m_startCount{0};  // changed under m_lifeLock
    std::atomic<std::int32_t> m_state{kNotStarted};
    CCriticalSection m_lock;
    kova::sync::Thread m_hThread;         // guarded by m_lock; invalid when there is no thread
    kova::sync::ThreadId m_threadId = 0;  // guarded by m_lock
    CEvent m_stopEvent;                   // manual reset, initially clear
    CEvent m_runningEvent;                // manual reset, set on entering kRunning
    kova::sync::Thread m_lastThread;      // guarded by m_lock; joined by the destructor
};

}  // namespace linkhost
