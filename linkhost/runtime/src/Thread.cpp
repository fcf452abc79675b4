// CThread life cycle: start counting, creation, the thread body with its trace lines, stop.
#include "linkhost/runtime/Thread.h"

#include <exception>

#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

CThread::CThread() : m_stopEvent(false, true), m_runningEvent(false, true) {}

CThread::~CThread() {
    kova::sync::Thread last;
    {
        CAutoLock lock(m_lock);
        last = m_lastThread;
        if (m_hThread.valid()) m_stopEvent.SetEvent();
    }
    if (last.valid() && last.id() != kova::sync::currentThreadId()) last.join();
}

std::uint32_t CThread::Run() {
    AlertableWait(m_stopEvent.Handle(), kInfinite);
    return 0;
}

// Count and thread change under one lock: a Start between the last Stop's count and its
// Terminate would otherwise find the old thread still there, keep it, and lose it to that
// Terminate (a count of 1 with no thread).
bool CThread::Start(std::uint32_t stackSize) {
    CAutoLock life(m_lifeLock);
    if (m_startCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) return Create(stackSize);
    return true;
}

std::int32_t CThread::Stop(std::uint32_t timeoutMs) {
    CAutoLock life(m_lifeLock);
    const std::int32_t count = m_startCount.load(std::memory_order_acquire);
    if (count <= 0) return 0;  // an unpaired Stop must not block the next Start
    m_startCount.store(count - 1, std::memory_order_release);
    if (count - 1 == 0) Terminate(timeoutMs);
    return count - 1;
}

bool CThread::Create(std::uint32_t) {
    kova::sync::Thread previous;
    {
        CAutoLock lock(m_lock);
        if (m_hThread.valid()) return true;
        previous = m_lastThread;
    }
    // A thread that was told to quit earlier finishes its body before the next one starts.
    if (previous.valid() && previous.id() != kova::sync::currentThreadId()) previous.join();

    kova::ErrorCode error = kova::err::kSuccess;
    kova::sync::ThreadId id = 0;
    {
        CAutoLock lock(m_lock);
        if (m_hThread.valid()) return true;
        m_stopEvent.ResetEvent();
        kova::sync::Thread thread;
        try {
            thread = kova::sync::Thread::start([this] { return Body(); });
            if (!thread.valid()) error = kova::lastError();
        } catch (const std::exception&) {
            error = kova::err::kNotEnoughMemory;
        }
        if (thread.valid()) {
            m_hThread = thread;
            m_lastThread = thread;
            m_threadId = id = thread.id();
        } else if (error == kova::err::kSuccess) {
            error = kova::err::kNotEnoughMemory;
        }
    }
    if (error != kova::err::kSuccess) {
        TraceError("create: CreateThread failed - %d\r\n", static_cast<int>(error));
        return false;
    }
    TraceSystem("Thread(%s: 0x%X) CreateThread ok\r\n", GetClassName(), id);
    return true;
}

void CThread::Terminate(std::uint32_t timeoutMs) {
    kova::sync::Thread thread;
    kova::sync::ThreadId id = 0;
    {
        CAutoLock lock(m_lock);
        if (!m_hThread.valid()) return;
        thread = m_hThread;
        id = m_threadId;
        PostQuit();
        m_hThread.close();
        m_threadId = 0;
    }
    if (id != kova::sync::currentThreadId() &&
        AlertableWait(thread, timeoutMs) == kova::sync::kWaitTimeout) {
        // A thread cannot be killed safely here: it may hold locks and it runs on this object.
        // Say so and wait for it to end instead.
        TraceWarning("Thread(%s: 0x%X) did not end within %u ms; waiting for it\r\n",
                     GetClassName(), id, timeoutMs);
        AlertableWait(thread, kInfinite);
    }
    thread.close();
}

bool CThread::QueueAPC(void (*routine)(void*), void* data) {
    if (routine == nullptr) return false;
    return QueueAPC([routine, data] { routine(data); });
}

bool CThread::QueueAPC(std::function<void()> routine) {
    CAutoLock lock(m_lock);
    if (!m_hThread.valid()) return false;
    return kova::sync::queueApc(m_hThread, std::move(routine));
}

kova::sync::ThreadId CThread::GetThreadId() {
    CAutoLock lock(m_lock);
    return m_threadId;
}

std::uint32_t CThread::Body() {
    // Name and id are taken now: once the state says exited, the owner may destroy the object.
    const char* name = GetClassName();
    const kova::sync::ThreadId id = kova::sync::currentThreadId();
    m_state.store(kStarting, std::memory_order_release);
    std::uint32_t result = 0xFFFFFFFFu;
    if (InitInstance()) {
        TraceSystem("Thread(%s: 0x%X) begins\r\n", name, id);
        m_state.store(kRunning, std::memory_order_release);
        m_runningEvent.SetEvent();
        result = Run();
        TraceSystem("Thread(%s: 0x%X) ends\r\n", name, id);
        m_state.store(kEnding, std::memory_order_release);
        ExitInstance();
    }
    m_state.store(kExited, std::memory_order_release);
    TraceSystem("Thread(%s: 0x%X) exit(%d)\r\n", name, id, static_cast<int>(result));
    return result;
}

}  // namespace linkhost
