// The starting rule and the try-start steps: whether a new request runs at once or waits in the
// queue. Each direction stays first in, first out; an exclusive owner's requests are judged only
// against the owner's own queued requests.
#include "linkhost/device/RequestQueue.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
using namespace request;

// Whether a queued request stands in the way of a start on the asked side(s).
bool CRequestQueue::BlocksStart(const CPacket& queued, bool writeSide, bool readSide) const {
    switch (KindOf(queued)) {
        case kWrite:
            return writeSide;
        case kRead:
        case kClear:
            return readSide;
        case kEnterExclusive:
            // Only an owner's own queued enter blocks (both sides).
            return HasOwner() && (writeSide || readSide);
        default:
            return false;
    }
}

bool CRequestQueue::CanStart(bool writeSide, bool readSide) {
    CAutoLock lock(m_pending);
    if (writeSide && m_currentWrite) return false;
    if (readSide && m_currentRead) return false;
    CPacket* blocker = m_pending.Find([&](CPacket& queued) {
        if (HasOwner() && !IsOwner(queued)) return false;
        return BlocksStart(queued, writeSide, readSide);
    });
    if (blocker == nullptr) return true;
    blocker->Release();
    return false;
}

ErrorCode CRequestQueue::TryStartWrite(CPacket* request) {
    CAutoLock lock(m_pending);
    const bool mayStart = IsOwner(*request) ? m_depth > 0 && CanStart(true, false)
                                            : !HasOwner() && CanStart(true, false);
    if (!mayStart) {
        Enqueue(request);
        return err::kIoPending;
    }
    MakeCurrent(request);
    return err::kSuccess;
}

ErrorCode CRequestQueue::TryStartRead(CPacket* request) {
    CAutoLock lock(m_pending);
    const bool mayStart = IsOwner(*request) ? m_depth > 0 && CanStart(false, true)
                                            : !HasOwner() && CanStart(false, true);
    if (!mayStart) {
        Enqueue(request);
        return err::kIoPending;
    }
    MakeCurrent(request);
    return err::kSuccess;
}

ErrorCode CRequestQueue::TryStartEnterExclusive(CPacket* request) {
    CAutoLock lock(m_pending);
    if (IsOwner(*request)) {
        if (m_depth > 0) return err::kSuccess;
        Enqueue(request);
        return err::kIoPending;
    }
    if (HasOwner()) {
        Enqueue(request);
        return err::kIoPending;
    }
    // Reserve the section so that nobody arriving later overtakes; the depth stays 0. Also when
    // it runs at once: another enter arriving before this one's grant would otherwise win the
    // grant and make this one fail instead of waiting.
    m_owner = RequesterOf(*request);
    m_ownerKey = OwnerKeyOf(*request);
    if (m_pending.GetCount() == 0) return err::kSuccess;
    Enqueue(request);
    return err::kIoPending;
}

ErrorCode CRequestQueue::TryStartReleaseExclusive(CPacket* request) {
    CAutoLock lock(m_pending);
    if (!IsOwner(*request)) {
        // Nobody holds the section: the release step runs and answers success.
        if (!HasOwner()) return err::kSuccess;
        if (HasQueuedEnter(RequesterOf(*request))) {
            Enqueue(request);
            return err::kIoPending;
        }
        return err::kNotLocked;
    }
    if (m_depth >= 2) return err::kSuccess;
    if (m_depth == 1 && CanStart(true, true)) return err::kSuccess;
    Enqueue(request);
    return err::kIoPending;
}

}  // namespace linkhost
