// Who reads the line: the worker or the running read request, handed over between reads.
#include "linkhost/device/LineTurn.h"

#include <span>

namespace linkhost {

CLineTurn::CLineTurn() : m_requestLeft(true, true) {}

// Checked under the lock WorkerEnter takes to raise its flag, so once the worker has asked, no new
// read request gets the line; the reset event holds the worker until RequestLeave.
bool CLineTurn::RequestEnter() {
    CAutoLock lock(m_lock);
    if (m_workerWants) return false;
    m_requestOnLine = true;
    m_requestLeft.ResetEvent();
    return true;
}

void CLineTurn::RequestLeave() {
    CAutoLock lock(m_lock);
    m_requestOnLine = false;
    m_requestLeft.SetEvent();
}

bool CLineTurn::WorkerWants() {
    CAutoLock lock(m_lock);
    return m_workerWants;
}

bool CLineTurn::WorkerEnter(const kova::sync::Waitable& stop) {
    {
        CAutoLock lock(m_lock);
        m_workerWants = true;
    }
    const kova::sync::Waitable* waits[] = {&stop, &m_requestLeft.Handle()};
    for (;;) {
        const std::uint32_t result =
            kova::sync::waitForMultiple(std::span(waits), false, kInfinite, true);
        if (result == kova::sync::kWaitIoCompletion) continue;  // queued work ran
        if (result == kova::sync::kWaitObject0 + 1) {
            // Only the flag, read under the lock, hands the worker the line; a wake alone does
            // not.
            CAutoLock lock(m_lock);
            if (!m_requestOnLine) return true;
            continue;
        }
        // On stop or any other result the flag is dropped so read requests can enter again.
        WorkerLeave();
        return false;
    }
}

void CLineTurn::WorkerLeave() {
    CAutoLock lock(m_lock);
    m_workerWants = false;
}

}  // namespace linkhost
