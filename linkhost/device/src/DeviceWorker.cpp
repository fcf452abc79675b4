// The listener set and the worker thread: Comm objects with events enabled, the thread that runs
// while there is at least one, the base worker step, and the hand-out of unasked data.
#include "linkhost/device/DeviceObject.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

namespace {
constexpr char kSource[] = "DeviceObject";
}

std::uint32_t CDeviceObject::CWorkerThread::Run() {
    // The line is the worker's only once no request reads it any more.
    if (!m_device.m_lineTurn.WorkerEnter(StopEvent().Handle())) return 0;
    while (!m_device.RunOnce()) {
    }
    m_device.m_lineTurn.WorkerLeave();
    return 0;
}

void CDeviceObject::StopWorker() {
    CAutoLock control(m_listenerLock);
    while (m_worker.Stop(kInfinite) > 0) {
    }
}

bool CDeviceObject::IsListener(CRequester* requester) {
    CItemData* entry = nullptr;
    if (!m_listeners.Lookup(requester, entry)) return false;
    entry->Release();
    return true;
}

// The worker starts and stops under the listener lock, outside the device lock: starting may
// wait for the end of the previous worker, stopping waits for the worker, and the worker may be
// handing out data under the device lock right then.
void CDeviceObject::AddListener(CRequester* requester) {
    CAutoLock control(m_listenerLock);
    {
        CAutoLock lock(m_deviceLock);
        if (IsListener(requester)) return;
        CItemData* entry = m_listeners.NewItem();
        if (entry == nullptr || m_listeners.SetAt(requester, entry) != entry) {
            if (entry) entry->Release();
            return;
        }
        if (m_listeners.GetCount() != 1) return;
    }
    m_worker.Start();
    m_worker.QueueAPC([this] { OnThreadStart(); });
}

void CDeviceObject::RemoveListener(CRequester* requester) {
    CAutoLock control(m_listenerLock);
    {
        CAutoLock lock(m_deviceLock);
        if (!m_listeners.RemoveKey(requester)) return;
        if (m_listeners.GetCount() != 0) return;
    }
    m_worker.Stop(kInfinite);
}

bool CDeviceObject::DispatchData(const unsigned char* data, std::uint32_t length) {
    CAutoLock lock(m_deviceLock);
    if (m_listeners.GetCount() == 0) return false;
    const auto size = static_cast<std::int32_t>(length);
    char remove = 0;  // collected from the sinks, not acted on
    if (CRequester* owner = m_queue.Owner()) {
        // A Comm object outside the set has events disabled and would not take them anyway.
        return IsListener(owner) && owner->FireDataReceived(size, data, &remove);
    }
    bool taken = false;
    m_listeners.ForEach([&](CRequester* listener, CItemData&) {
        if (listener->FireDataReceived(size, data, &remove)) taken = true;
    });
    return taken;
}

std::uint32_t CDeviceObject::OnThreadStart() {
    return 0;
}

void CDeviceObject::OnWaitTimeout() {}

bool CDeviceObject::RunOnce() {
    const std::uint32_t result =
        kova::sync::waitForSingle(m_worker.StopEvent().Handle(), kInfinite, true);
    switch (result) {
        case kova::sync::kWaitObject0:
            return true;
        case kova::sync::kWaitIoCompletion:
            return false;  // queued work ran inside the wait
        case kova::sync::kWaitAbandoned0:
            TraceReport(kSource, __LINE__, "WaitForSingleObject error - WAIT_ABANDONED_0\r\n");
            return false;
        case kova::sync::kWaitTimeout:
            TraceReport(kSource, __LINE__, "WaitForSingleObject error - WAIT_TIMEOUT\r\n");
            OnWaitTimeout();
            return false;
        default:
            TraceReport(kSource, __LINE__, "WaitForSingleObject error - %d\r\n",
                        static_cast<int>(kova::lastError()));
            return false;
    }
}

}  // namespace linkhost
