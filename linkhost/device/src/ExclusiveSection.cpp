// The exclusive section: granting and dropping it, passing it on at depth 0 or when its owner
// closes, and giving up a reservation whose enter request never got its grant.
#include "linkhost/device/RequestQueue.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
using namespace request;

ErrorCode CRequestQueue::GrantExclusive(CPacket* request) {
    CAutoLock lock(m_pending);
    if (!HasOwner()) {
        m_owner = RequesterOf(*request);
        m_ownerKey = OwnerKeyOf(*request);
        m_depth = 1;
    } else if (IsOwner(*request)) {
        ++m_depth;
    } else {
        return err::kLockFailed;
    }
    // The owner's other enter requests waiting in the queue nest now.
    SnapshotQueue();
    for (CPacket* queued : m_walk) {
        if (KindOf(*queued) == kEnterExclusive && IsOwner(*queued)) {
            Unqueue(queued);
            Signal(queued);
        }
    }
    return err::kSuccess;
}

ErrorCode CRequestQueue::DropExclusive(CPacket* request) {
    CAutoLock lock(m_pending);
    if (IsOwner(*request) && m_depth > 0) {
        if (--m_depth == 0) PassSectionOn();
        return err::kSuccess;
    }
    return HasOwner() ? err::kNotLocked : err::kSuccess;
}

void CRequestQueue::PassSectionOn() {
    m_depth = 0;
    CPacket* next =
        m_pending.Find([](CPacket& queued) { return KindOf(queued) == kEnterExclusive; });
    if (next == nullptr) {
        m_owner = nullptr;
        m_ownerKey = 0;
        return;
    }
    m_owner = RequesterOf(*next);
    m_ownerKey = OwnerKeyOf(*next);
    next->Release();
}

void CRequestQueue::ReleaseSectionOf(CRequester* requester) {
    CAutoLock lock(m_pending);
    if (!HasOwner() || m_owner != requester || m_ownerKey != kOwnerKey) return;
    PassSectionOn();
    ScheduleNext();
}

// A reservation belongs to the requester's queued enter request; when that request times out or
// is cancelled before its grant, keeping the reservation would hold everybody else back for good.
void CRequestQueue::ForgetReservation(CPacket* request) {
    CAutoLock lock(m_pending);
    if (KindOf(*request) != kEnterExclusive || !IsOwner(*request) || m_depth != 0) return;
    if (!HasQueuedEnter(RequesterOf(*request))) PassSectionOn();
}

}  // namespace linkhost
