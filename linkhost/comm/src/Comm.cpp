// The Comm object's life (creation, the live-object set, counting, release with its link) and
// its events. The configuration calls are in CommConfigure.cpp, the data calls in CommData.cpp.
#include "linkhost/comm/Comm.h"

#include <cstdio>

#include "CommCall.h"
#include "linkhost/comm/LiveComms.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

namespace {
constexpr std::uint32_t kInfoLevel = 3;
}

std::recursive_mutex& ConfigurationLock() {
    static std::recursive_mutex lock;
    return lock;
}

Comm::Comm() {
    addConnectionPoint(&m_events);
    LiveComms::Instance().Enter(this);
}

Comm::~Comm() {
    CloseComm();
    m_events.clear();
    LiveComms::Instance().Leave(this);
}

kova::com::ULONG Comm::AddRef() {
    m_refs.fetch_add(1);
    return ComObject::AddRef();
}

kova::com::ULONG Comm::Release() {
    const std::int32_t left = m_refs.fetch_sub(1) - 1;
    // Only calls that are still running hold the object: whoever made them has gone (a client
    // that ended while it waited). Their requests are cancelled so that they return, and the
    // object and its link go with them.
    if (left > 0 && left <= m_callsRunning.load() && !m_orphaned.exchange(true))
        CancelOrphanedCalls();
    return ComObject::Release();
}

void Comm::CancelOrphanedCalls() {
    DeviceRef device;
    {
        std::lock_guard lock(m_lock);
        device = DeviceRef::Share(m_pDeviceObject);
    }
    if (device) device->CancelRequests(this, 0);
}

bool Comm::FireDataReceived(std::int32_t length, const unsigned char* data, char* remove) {
    if (remove) *remove = 0;
    if (m_eventsEnabled.load() == 0) return false;
    std::lock_guard lock(m_lock);
    if (m_pDeviceObject == nullptr) return false;
    bool taken = false;
    for (const auto& sink : m_events.sinks()) {
        char sinkRemove = 0;
        const HRESULT hr =
            sink->OnDataReceived(length, const_cast<unsigned char*>(data), &sinkRemove);
        if (remove) *remove = sinkRemove;  // collected; the device does not act on it
        if (hr != kova::com::S_OK) continue;
        taken = true;
        const std::string name = m_pDeviceObject->GetName(-1, static_cast<std::uint32_t>(length));
        char header[320];
        std::snprintf(header, sizeof header, "OnDataReceived(%s): %d\r\n", name.c_str(),
                      static_cast<int>(length));
        TraceData(header, data, static_cast<std::uint32_t>(length), kInfoLevel);
    }
    return taken;
}

HRESULT Comm::FireError(int code, const char* text) {
    for (const auto& sink : m_events.sinks()) {
        const HRESULT hr = sink->OnError(code, const_cast<char*>(text));
        if (kova::com::FAILED(hr)) return hr;
    }
    return kova::com::S_OK;
}

}  // namespace linkhost
