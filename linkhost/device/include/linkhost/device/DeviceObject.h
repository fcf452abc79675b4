// CDeviceObject: one physical link (a COM port, a board channel, a TCP/IP connection) shared by
// every Comm object that uses it. Each operation of a Comm object becomes a request that runs in
// the caller's thread once the request queue (RequestQueue.h) lets it start; time-outs bound the
// wait in the queue and the physical I/O; attached Comm objects are counted so that the first
// opens the line and the last closes it; unasked data go to the listening Comm objects from a
// worker thread. The device kinds (CSerial, ...) supply the physical work through the Do* and
// RunOnce operations.
//
// Thread-safe. Locks, taken in this order and never the other way round:
//   m_listenerLock  adding and removing listeners with the start and stop of the worker thread
//                   (never taken by the worker, so a thread may wait for the worker holding it);
//   m_deviceLock  open, close, the listener set, DispatchData, Reopen, the kinds' configuration;
//   queue lock    (m_queue.Lock()) the queue, the current requests and the exclusive section;
//   m_infoLock    display name and last-send memory (a leaf lock, held for copies only).
// Users, line state and communication kind are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kova/com/variant.h"
#include "kova/error.h"
#include "linkhost/device/CommConfig.h"
#include "linkhost/device/LineTurn.h"
#include "linkhost/device/Request.h"
#include "linkhost/device/RequestQueue.h"
#include "linkhost/device/Requester.h"
#include "linkhost/runtime/Communication.h"
#include "linkhost/runtime/ItemData.h"
#include "linkhost/runtime/LocalTime.h"
#include "linkhost/runtime/Map.h"
#include "linkhost/runtime/SyncObjects.h"
#include "linkhost/runtime/Thread.h"

namespace linkhost {

class CDeviceObject;

// A device kind's own reader of the line (the board's frame reader): reads into buffer at most
// length bytes, waiting up to timeoutMs for the start and interChunkMs between pieces.
using ProtocolReceive = kova::ErrorCode (*)(CDeviceObject* device, CCommunication* stream,
                                            void* buffer, std::uint32_t length,
                                            std::uint32_t* received, std::uint32_t timeoutMs,
                                            std::uint32_t interChunkMs);

class CDeviceObject : public CItemData {
  public:
    static constexpr std::uint32_t kMinReadTimeout = 100;
    static constexpr std::size_t kLastSendBytes = 256;
    enum LineState : std::int32_t { kLineOpen = 0, kLineClosed = 1, kLineRemoved = 2 };

    CDeviceObject();
    // Device kinds call StopWorker() first in their own destructors.
    ~CDeviceObject() override;

    const char* GetClassName() const override { return "CDeviceObject"; }

    // --- Operations offered to Comm objects (the requester is the calling Comm object). ---
    bool open(CRequester* requester);
    void close(CRequester* requester);
    // The identifier is written as soon as the request exists, before any byte goes out.
    kova::ErrorCode Write(CRequester* requester, const void* data, std::uint32_t length,
                          std::uint32_t* transferred, std::uint32_t timeoutMs, std::int32_t pipe,
                          std::int32_t* identifier);
    // A non-zero time-out below 100 ms is raised to 100 ms; 0 and infinite are kept.
    kova::ErrorCode Read(CRequester* requester, void* buffer, std::uint32_t length,
                         std::uint32_t* received, std::uint32_t timeoutMs, std::int32_t pipe);
    kova::ErrorCode ClearRecv(CRequester* requester, std::int32_t pipe);
    bool EnterExclusive(CRequester* requester, std::uint32_t timeoutMs);
    bool ReleaseExclusive(CRequester* requester);
    // Identifier 0 means every request of the requester. Always 1.
    std::int32_t CancelRequests(CRequester* requester, std::int32_t identifier);
    void AddListener(CRequester* requester);
    void RemoveListener(CRequester* requester);
    // Unasked data for the listeners (only the exclusive owner while there is one); true when
    // some listener took them.
    bool DispatchData(const unsigned char* data, std::uint32_t length);

    // --- The operations device kinds replace. ---
    virtual kova::ErrorCode ExecOpen(CPacket* request);
    virtual kova::ErrorCode ExecClose(CPacket* request);
    virtual kova::ErrorCode ExecWrite(CPacket* request);
    virtual kova::ErrorCode ExecRead(CPacket* request);
    virtual kova::ErrorCode ExecClear(CPacket* request);
    virtual kova::ErrorCode ExecEnterExclusive(CPacket* request);
    virtual kova::ErrorCode ExecReleaseExclusive(CPacket* request);
    virtual bool OnAddDevice();
    virtual bool OnRemoveDevice();
    virtual kova::ErrorCode Extend(std::int32_t type, const kova::com::VARIANT& in,
                                   kova::com::VARIANT* out);
    virtual bool GetDefaultConfig(tCommCfg2* config);
    virtual std::string GetName(std::int32_t pipe, std::uint32_t length);
    virtual std::uint32_t OnThreadStart();
    virtual kova::ErrorCode Dispatch(CPacket* request);
    // One step of the worker thread; TRUE ends the thread.
    virtual bool RunOnce();
    virtual void OnWaitTimeout();
    virtual kova::ErrorCode DoOpen(CRequester* requester);
    virtual kova::ErrorCode DoClose(CRequester* requester);
    virtual kova::ErrorCode OnWrite(CPacket* request);
    virtual kova::ErrorCode OnRead(CPacket* request);
    virtual kova::ErrorCode DoClear(CPacket* request);
    virtual kova::ErrorCode GrantExclusive(CPacket* request);
    virtual kova::ErrorCode DropExclusive(CPacket* request);
    virtual kova::ErrorCode DoWrite(CPacket* request);
    virtual kova::ErrorCode DoRead(CPacket* request);
    virtual bool IsOpen();

    // --- I/O helpers of the device kinds. ---
    // The endpoint's stream write; when it failed because the endpoint closed, Reopen and one
    // more try. 110 for a null endpoint.
    kova::ErrorCode WriteWithReopen(CCommunication* endpoint, const void* data,
                                    std::uint32_t length, std::uint32_t* transferred,
                                    std::uint32_t timeoutMs);
    // One stream read: 1460 when nothing came, 0 when something did. A set cancel flag ends
    // the wait at the next APC.
    kova::ErrorCode ReadSome(CCommunication* endpoint, void* buffer, std::uint32_t length,
                             std::uint32_t* received, std::uint32_t timeoutMs, std::uint32_t flags,
                             const CancelFlag* cancel = nullptr);
    // Close and open again (not when the line was removed): DoOpen's result, or 110.
    kova::ErrorCode Reopen();
    // The receive trace: on failure the last send and an error report first, then the data.
    void TraceReceive(const char* name, kova::ErrorCode result, const void* data,
                      std::uint32_t length, std::int32_t pipe);

    // --- State, for the device kinds and for tests. ---
    std::int32_t Users() const { return m_users.load(std::memory_order_acquire); }
    std::int32_t GetLineState() const { return m_lineState.load(std::memory_order_acquire); }
    std::int32_t CommKind() const { return m_commKind.load(std::memory_order_relaxed); }
    CRequestQueue& Queue() { return m_queue; }
    bool HasWorker() const { return m_worker.GetStartCount() > 0; }
    bool IsListener(CRequester* requester);
    std::uint32_t ListenerCount() { return m_listeners.GetCount(); }

  protected:
    class CWorkerThread : public CThread {
      public:
        explicit CWorkerThread(CDeviceObject& device) : m_device(device) {}
        const char* GetClassName() const override { return m_device.GetClassName(); }
        std::uint32_t Run() override;

      private:
        CDeviceObject& m_device;
    };

    void SetCommKind(std::int32_t kind) { m_commKind.store(kind, std::memory_order_relaxed); }
    void SetDisplayName(std::string name);
    void SetLineState(std::int32_t state) { m_lineState.store(state, std::memory_order_release); }
    // Ends the worker thread for good; device kinds call it before their members go.
    void StopWorker();
    CWorkerThread& Worker() { return m_worker; }
    // Who reads the line: the worker (from its start to its end) or the running read request.
    CLineTurn& LineTurn() { return m_lineTurn; }
    // The last-send memory: length, pipe, first bytes and local time of a write.
    void RememberSend(const unsigned char* data, std::uint32_t length, std::int32_t pipe);

    CMutex m_deviceLock;
    CMutex m_sendLock;  // not used here; a device kind's own send lock
    ProtocolReceive m_protocolReceive = nullptr;

  private:
    struct LastSend {
        kova::ErrorCode result = 0;
        std::int32_t pipe = 0;
        SystemTime time{};
        std::uint32_t length = 0;
        unsigned char bytes[kLastSendBytes] = {};
    };

    kova::ErrorCode Submit(CPacket* request, kova::ErrorCode tryStart);
    kova::ErrorCode WaitQueued(CPacket* request);
    static void OnTimeout(void* request);
    // Completes a running request with the result, frees its current place, schedules the next;
    // returns the request's final status.
    kova::ErrorCode Complete(CPacket* request, kova::ErrorCode result);
    template <class Step>
    kova::ErrorCode RunChecked(CPacket* request, Step step);
    const char* KindWord() const;

    std::atomic<std::int32_t> m_users{0};
    CCriticalSection m_listenerLock;
    CRequestQueue m_queue;
    CMap<CRequester*, CItemData> m_listeners;  // changed under m_deviceLock
    std::atomic<std::int32_t> m_lineState{kLineClosed};
    std::atomic<std::int32_t> m_commKind{0};
    CCriticalSection m_infoLock;
    std::string m_displayName;  // guarded by m_infoLock
    LastSend m_lastSend;        // guarded by m_infoLock
    CLineTurn m_lineTurn;
    CWorkerThread m_worker;
};

}  // namespace linkhost
