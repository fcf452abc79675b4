// The pending list and the current places: entering and leaving the queue with the queue's
// reference and the pending counter, observers.
#include "linkhost/device/RequestQueue.h"

namespace linkhost {

using kova::ErrorCode;
using namespace request;

CRequestQueue::CRequestQueue() : m_pendingCount(0, kMaxQueued) {}

CRequestQueue::~CRequestQueue() {
    CAutoLock lock(m_pending);
    if (m_currentWrite) m_currentWrite->Release();
    if (m_currentRead) m_currentRead->Release();
    m_currentWrite = m_currentRead = nullptr;
    m_pending.RemoveAll();
}

bool CRequestQueue::IsOwner(const CPacket& request) const {
    return HasOwner() && m_owner == RequesterOf(request) && m_ownerKey == OwnerKeyOf(request);
}

CPacket*& CRequestQueue::CurrentPlace(const CPacket& request) {
    return KindOf(request) == kWrite ? m_currentWrite : m_currentRead;
}

void CRequestQueue::MakeCurrent(CPacket* request) {
    request->AddRef();
    CurrentPlace(*request) = request;
}

void CRequestQueue::Enqueue(CPacket* request) {
    // Requests come from the packet pool, whose blocks this list accepts; the list takes over
    // the reference added here.
    request->AddRef();
    m_pending.AddTail(request);
    // A counter with no consumer beyond the zero-wait takes below; a full one changes nothing.
    m_pendingCount.Release(1);
}

bool CRequestQueue::Unqueue(CPacket* request) {
    if (!m_pending.Remove(request)) return false;
    kova::sync::waitForSingle(m_pendingCount.Handle(), 0);
    request->Release();  // the queue's; the waiting caller still holds its own
    return true;
}

void CRequestQueue::SnapshotQueue() {
    m_walk.clear();
    m_pending.Find([this](CPacket& queued) {
        m_walk.push_back(&queued);
        return false;
    });
}

bool CRequestQueue::HasQueuedEnter(CRequester* requester) {
    CPacket* found = m_pending.Find([requester](CPacket& queued) {
        return KindOf(queued) == kEnterExclusive && RequesterOf(queued) == requester;
    });
    if (found == nullptr) return false;
    found->Release();
    return true;
}

void CRequestQueue::Finish(CPacket* request) {
    CPacket* dropped = nullptr;
    {
        CAutoLock lock(m_pending);
        for (CPacket** place : {&m_currentWrite, &m_currentRead}) {
            if (*place == request) {
                *place = nullptr;
                dropped = request;
            }
        }
    }
    if (dropped) dropped->Release();
}

CRequester* CRequestQueue::Owner() {
    CAutoLock lock(m_pending);
    return m_owner;
}

std::int32_t CRequestQueue::Depth() {
    CAutoLock lock(m_pending);
    return m_depth;
}

CPacket* CRequestQueue::CurrentWrite() {
    CAutoLock lock(m_pending);
    return m_currentWrite;
}

CPacket* CRequestQueue::CurrentRead() {
    CAutoLock lock(m_pending);
    return m_currentRead;
}

bool CRequestQueue::IsQueued(CPacket* request) {
    CAutoLock lock(m_pending);
    return static_cast<BlockElement*>(request)->Block()->container.load() == &m_pending;
}

}  // namespace linkhost
