// CRequestQueue: the decisions of the device pipeline. It holds the pending requests (first in,
// first out), the current write and the current read, and the exclusive section, and answers the
// questions of the pipeline: may a request start now (the starting rule), who holds the section,
// which queued requests start when something completes, what a cancel or a time-out takes out.
// It runs no I/O and never waits: the device object (DeviceObject.h) runs the requests.
//
// Thread-safe: every field is guarded by the queue lock, the pending list's own recursive
// critical section (Lock()). A request that leaves the queue to run is "signalled": its completion
// event is set, which wakes the thread waiting for it.
#pragma once

#include <cstdint>
#include <vector>

#include "kova/error.h"
#include "linkhost/device/Request.h"
#include "linkhost/device/Requester.h"
#include "linkhost/runtime/List.h"
#include "linkhost/runtime/Packet.h"
#include "linkhost/runtime/SyncObjects.h"

namespace linkhost {

class CRequestQueue {
  public:
    static constexpr std::int32_t kMaxQueued = 4096;  // the pending counter's maximum

    CRequestQueue();
    // Drops the references still held (queued and current requests).
    ~CRequestQueue();
    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;

    CLockable& Lock() { return m_pending; }

    // The starting rule: may a request of the asked side(s) start without overtaking anyone?
    bool CanStart(bool writeSide, bool readSide);

    // 0: the request starts now (a write or read became current, with a reference); the caller
    // runs it. 997: it was queued. 158 (release only): refused.
    kova::ErrorCode TryStartWrite(CPacket* request);
    kova::ErrorCode TryStartRead(CPacket* request);
    kova::ErrorCode TryStartEnterExclusive(CPacket* request);
    kova::ErrorCode TryStartReleaseExclusive(CPacket* request);

    // The running steps of the two exclusive requests: 0, 167 (held by another) or 158 (not
    // held by this requester).
    kova::ErrorCode GrantExclusive(CPacket* request);
    kova::ErrorCode DropExclusive(CPacket* request);
    // A closing requester gives up its section at once, whatever the depth.
    void ReleaseSectionOf(CRequester* requester);
    // An enter request that ends without its grant (time-out, cancel) no longer holds the
    // reservation it made.
    void ForgetReservation(CPacket* request);

    // After every completion: starts what may start now, front to back.
    void ScheduleNext();
    // A completed request leaves its current place (and the reference the place held).
    void Finish(CPacket* request);
    // The requester's current requests with that identifier (any when 0) are marked cancelled;
    // its queued ones leave the queue, are marked and signalled.
    void CancelRequests(CRequester* requester, std::uint32_t identifier);
    // The time-out of a request: a queued one leaves the queue, is marked and signalled; a
    // running one is only marked.
    void Expire(CPacket* request);

    // Observers, for the device's listeners and for tests.
    CRequester* Owner();
    std::int32_t Depth();
    CPacket* CurrentWrite();
    CPacket* CurrentRead();
    bool IsQueued(CPacket* request);
    std::uint32_t QueuedCount() { return m_pending.GetCount(); }

  private:
    bool HasOwner() const { return m_owner != nullptr; }
    bool IsOwner(const CPacket& request) const;
    bool BlocksStart(const CPacket& queued, bool writeSide, bool readSide) const;
    bool HasQueuedEnter(CRequester* requester);
    // The section at depth 0 goes to the first queued enter-exclusive request, or to no one.
    void PassSectionOn();
    CPacket*& CurrentPlace(const CPacket& request);
    void MakeCurrent(CPacket* request);

    void Enqueue(CPacket* request);
    // Takes a queued request out (dropping the queue's reference); false when it was not queued.
    bool Unqueue(CPacket* request);
    void Signal(CPacket* request) { request->SetEvent(); }
    // The queued requests, front to back, in m_walk (no references: the lock keeps them).
    void SnapshotQueue();

    CList<CPacket> m_pending;  // its critical section is the queue lock
    CSemaphore m_pendingCount;
    CRequester* m_owner = nullptr;
    std::uint32_t m_ownerKey = 0;
    std::int32_t m_depth = 0;
    CPacket* m_currentWrite = nullptr;  // a counted reference
    CPacket* m_currentRead = nullptr;   // a counted reference
    std::vector<CPacket*> m_walk;
};

}  // namespace linkhost
