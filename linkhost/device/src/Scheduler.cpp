// What happens after a completion, a cancel or a time-out: the walk that starts the queued
// requests that may run now, and the removal of cancelled and expired requests.
#include "linkhost/device/RequestQueue.h"

namespace linkhost {

using namespace request;

void CRequestQueue::ScheduleNext() {
    CAutoLock lock(m_pending);
    SnapshotQueue();
    for (CPacket* queued : m_walk) {
        // While a section is held, only its owner's requests move.
        if (m_depth > 0 && !IsOwner(*queued)) continue;
        switch (KindOf(*queued)) {
            case kWrite:
                if (m_currentWrite) continue;
                Unqueue(queued);
                MakeCurrent(queued);
                Signal(queued);
                if (m_currentRead) return;
                continue;
            case kRead:
            case kClear:
                if (m_currentRead) continue;
                Unqueue(queued);
                MakeCurrent(queued);
                Signal(queued);
                if (m_currentWrite) return;
                continue;
            case kEnterExclusive:
                // A reserved section waits for its owner's enter, which may already be on its
                // way: another enter let through now would only be refused at its grant.
                if (HasOwner() && !IsOwner(*queued)) continue;
                if (m_depth == 0 && (m_currentWrite || m_currentRead)) continue;
                Unqueue(queued);
                Signal(queued);
                if (m_depth > 0) continue;
                return;
            case kReleaseExclusive:
                // A release whose enter request is gone (timed out, cancelled) holds nothing
                // and must not stop the walk: its release step answers it.
                if (!IsOwner(*queued) && !HasQueuedEnter(RequesterOf(*queued))) {
                    Unqueue(queued);
                    Signal(queued);
                    continue;
                }
                if (m_depth >= 2 || (m_depth == 1 && !m_currentWrite && !m_currentRead)) {
                    Unqueue(queued);
                    Signal(queued);
                }
                return;
            default:
                continue;
        }
    }
}

void CRequestQueue::CancelRequests(CRequester* requester, std::uint32_t identifier) {
    CAutoLock lock(m_pending);
    auto matches = [&](const CPacket& r) {
        return RequesterOf(r) == requester && (identifier == 0 || IdOf(r) == identifier);
    };
    for (CPacket* current : {m_currentWrite, m_currentRead}) {
        if (current && matches(*current)) {
            MarkCancelled(*current, kCancelled);
            WakeIssuer(*current);
        }
    }
    SnapshotQueue();
    for (CPacket* queued : m_walk) {
        if (!matches(*queued)) continue;
        Unqueue(queued);
        MarkCancelled(*queued, kCancelled);
        Signal(queued);
        ForgetReservation(queued);
    }
}

void CRequestQueue::Expire(CPacket* request) {
    CAutoLock lock(m_pending);
    MarkCancelled(*request, kTimedOut);
    if (!Unqueue(request)) return;  // already running: the mark is all
    Signal(request);
    ForgetReservation(request);
}

}  // namespace linkhost
