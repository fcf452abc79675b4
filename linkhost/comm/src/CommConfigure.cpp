// The Comm object's configuration calls: default and current configuration, InitComm(2),
// CloseComm and the events switch. All but the events calls run under the configuration lock.
#include <cstring>
#include <type_traits>

#include "CommCall.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::com::E_FAIL;
using kova::com::E_POINTER;
using kova::com::S_OK;

namespace {

// True only for tCommCfg2. It picks, at compile time, the InitComm2 and GetDefaultCommConfig2
// behaviour: refusing USB, the messages used and the extra traces.
template <class Record>
constexpr bool kSecondForm = std::is_same_v<Record, tCommCfg2>;

// The link part of a record, widened to the larger union (the shared kinds lie at offset 0).
template <class Record>
_UCommInfo2 LinkInfoOf(const Record& record) {
    // Value-initialised, so when a tCommCfg's smaller union is copied in, the bytes beyond it are
    // zero rather than whatever was on the stack.
    _UCommInfo2 info{};
    std::memcpy(&info, &record.unCommInfo, sizeof record.unCommInfo);
    return info;
}

}  // namespace

// Creation failure gives E_POINTER and open failure gives E_FAIL. On either, *device is left alone
// and `made` drops the factory's reference.
HRESULT Comm::OpenDevice(const char* method, CommType kind, const _UCommInfo2& info,
                         DeviceRef* device) {
    // TCP/IP failures are the TCP/IP channel's to report.
    const bool report = kind != COMM_TCPIP;
    const char* className = DeviceClassName(kind);
    DeviceRef made = CreateDevice(kind, info, DevicePurpose::Link);
    if (!made) {
        if (report) TraceError("%s: error - %s::CreateInstance fail\r\n", method, className);
        return E_POINTER;
    }
    if (!made->open(this)) {
        if (report) TraceError("%s: error - %s::open fail\r\n", method, className);
        return E_FAIL;
    }
    // pcExtern would be handed to the device here; no device kind has a use for it.
    *device = std::move(made);
    return S_OK;
}

template <class Record>
HRESULT Comm::Init(const char* method, const Record& config, char enableEvents) {
    std::lock_guard configuration(ConfigurationLock());
    // Any previous link is closed and its events switched off before the new one is tried, so a
    // failed InitComm leaves the object with no link. The recursive configuration lock lets
    // CloseComm take it again.
    CloseComm();
    TraceSystem("%s: begins\r\n", method);
    const CommType kind = config.eCommType;
    if constexpr (kSecondForm<Record>) {
        // InitComm2 refuses USB without a report. InitComm falls to the branch below, whose report
        // points to InitComm2.
        if (kind == COMM_USB) return E_FAIL;
    }
    if (kind != COMM_COM && kind != COMM_COMBOARD && kind != COMM_TCPIP) {
        // Never read as another kind: the record's union is not looked at.
        TraceReport(kCommSource, __LINE__,
                    kSecondForm<Record> ? "InitComm2: Unknow COMM type."
                                        : "InitComm: Use InitComm2 instead to support USB init.");
        return E_FAIL;
    }
    const _UCommInfo2 info = LinkInfoOf(config);
    DeviceRef device;
    const HRESULT hr = OpenDevice(method, kind, info, &device);
    // On failure nothing else in the object has changed since the close above.
    if (hr != S_OK) return hr;
    TraceSystem("%s: ok\r\n", method);
    {
        std::lock_guard lock(m_lock);
        // The reference moves into m_pDeviceObject, which holds it until CloseComm adopts it back
        // into a DeviceRef.
        m_pDeviceObject = device.release();
        m_commKind = kind;
        // m_link is rebuilt from nothing, so GetCurrentCfg(2) later see only the kind and
        // settings, with pcExtern null.
        m_link = tCommCfg2{};
        m_link.eCommType = kind;
        m_link.unCommInfo = info;
        if constexpr (kSecondForm<Record>) {
            // The stored record is repointed at the object's own copy of the text instead of the
            // caller's.
            m_cfg2 = config;
            KeepExtern(m_cfg2, config.pcExtern, m_extern2);
        } else {
            m_cfg = config;
            KeepExtern(m_cfg, config.pcExtern, m_extern);
        }
    }
    // Called only after m_lock is released, because SetEvents takes m_listenLock, which comes
    // first in the lock order. CloseComm left the flag at 0, so any nonzero enableEvents adds the
    // listener.
    SetEvents(enableEvents);
    TraceSystem("%s: ends\r\n", method);
    return S_OK;
}

template <class Record>
HRESULT Comm::DefaultConfig(const char* method, Record* config) {
    std::lock_guard configuration(ConfigurationLock());
    TraceSystem("%s: begins\r\n", method);
    if (config == nullptr) {
        TraceError("%s: error - (p_psCommCfg == NULL)\r\n", method);
        return E_POINTER;
    }
    const CommType kind = config->eCommType;
    // USB in the first form is E_FAIL; in the second form it is S_OK with the record untouched.
    // TCP/IP is S_OK and untouched in both forms. Unknown kinds are E_FAIL, traced only by the
    // second form.
    switch (kind) {
        case COMM_COM:
        case COMM_COMBOARD:
            break;
        case COMM_USB:
        case COMM_TCPIP:
            if constexpr (!kSecondForm<Record>) {
                if (kind == COMM_USB) return E_FAIL;
            } else {
                TraceSystem("%s: ok\r\n", method);
            }
            return S_OK;
        default:
            if constexpr (kSecondForm<Record>)
                TraceError("%s: error - unknown COMM type\r\n", method);
            return E_FAIL;
    }
    DeviceRef device = CreateDevice(kind, LinkInfoOf(*config), DevicePurpose::DefaultConfig);
    if (!device) {
        TraceError("%s: error - %s::CreateInstance fail\r\n", method, DeviceClassName(kind));
        return E_FAIL;
    }
    // The device fills the scratch m_cfg2, not the caller's record, and its reference is dropped
    // straight after.
    const bool filled = device->GetDefaultConfig(&m_cfg2);
    device.reset();
    if (m_cfg2.pcExtern == nullptr) m_extern2.clear();
    if (!filled) {
        TraceError("%s: error - GetDefaultConfig fail\r\n", method);
        return E_FAIL;
    }
    // Only the kind and the caller's own union size are copied back; for tCommCfg that is the
    // leading part of the wider union.
    config->eCommType = m_cfg2.eCommType;
    std::memcpy(&config->unCommInfo, &m_cfg2.unCommInfo, sizeof config->unCommInfo);
    // [in,out]: the caller's old text is replaced by a copy it owns.
    char* old = config->pcExtern;
    // For example, an old malloc'd "abc" is freed and replaced by a new malloc'd copy of the
    // device's text. If that allocation fails, pcExtern is null and S_OK is still returned.
    config->pcExtern = CopyExtern(m_cfg2.pcExtern);
    std::free(old);
    TraceSystem("%s: GetDefaultConfig ok\r\n", method);
    return S_OK;
}

HRESULT Comm::GetDefaultCommConfig(tCommCfg* p_psCommCfg) {
    return DefaultConfig("GetDefaultCommConfig", p_psCommCfg);
}

HRESULT Comm::GetDefaultCommConfig2(tCommCfg2* p_psCommCfg) {
    return DefaultConfig("GetDefaultCommConfig2", p_psCommCfg);
}

// The current configuration is the default configuration of the link in use: the record is an
// [out] one, so it is first set to that link (kind and settings), else it would name none.
HRESULT Comm::GetCurrentCfg(tCommCfg* p_psCommCfg, char* p_pbEnableEvents) {
    // Null gives E_POINTER here but E_FAIL in GetCurrentCfg2.
    if (p_psCommCfg == nullptr) return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        p_psCommCfg->eCommType = m_link.eCommType;
        std::memcpy(&p_psCommCfg->unCommInfo, &m_link.unCommInfo, sizeof p_psCommCfg->unCommInfo);
    }
    // Nulled so DefaultConfig frees nothing from the [out] record. The query's result is ignored
    // and S_OK is returned regardless.
    p_psCommCfg->pcExtern = nullptr;
    GetDefaultCommConfig(p_psCommCfg);
    if (p_pbEnableEvents) *p_pbEnableEvents = static_cast<char>(m_eventsEnabled.load());
    return S_OK;
}

HRESULT Comm::GetCurrentCfg2(tCommCfg2* p_psCommCfg, char* p_pbEnableEvents) {
    if (p_psCommCfg == nullptr) return E_FAIL;
    {
        std::lock_guard lock(m_lock);
        *p_psCommCfg = m_link;
    }
    p_psCommCfg->pcExtern = nullptr;
    GetDefaultCommConfig2(p_psCommCfg);
    if (p_pbEnableEvents) *p_pbEnableEvents = static_cast<char>(m_eventsEnabled.load());
    return S_OK;
}

HRESULT Comm::InitComm(tCommCfg p_sCommCfg, char p_bEnableEvents) {
    return Init("InitComm", p_sCommCfg, p_bEnableEvents);
}

HRESULT Comm::InitComm2(tCommCfg2 p_sCommCfg, char p_bEnableEvents) {
    return Init("InitComm2", p_sCommCfg, p_bEnableEvents);
}

HRESULT Comm::CloseComm() {
    std::lock_guard configuration(ConfigurationLock());
    TraceSystem("CloseComm: begins\r\n");
    DeviceRef device;
    {
        std::lock_guard listen(m_listenLock);
        {
            std::lock_guard lock(m_lock);
            // The flag is cleared and the pointer taken under m_lock, so a concurrent
            // FireDataReceived sees no device and returns false.
            m_eventsEnabled.exchange(0);
            device = DeviceRef(std::exchange(m_pDeviceObject, nullptr));
        }
        // Removed while m_listenLock is held: SetEvents takes its device copy under the same lock,
        // so it cannot add the listener back to this device afterwards.
        if (device) device->RemoveListener(this);
    }
    // close runs after this object's locks are dropped, since the device's worker may be calling
    // in while it holds its own lock.
    if (device) device->close(this);
    device.reset();
    TraceSystem("CloseComm: ends\r\n");
    return S_OK;
}

HRESULT Comm::SetEvents(char enable) {
    std::lock_guard listen(m_listenLock);
    DeviceRef device;
    {
        std::lock_guard lock(m_lock);
        device = DeviceRef::Share(m_pDeviceObject);
    }
    if (!device) return E_FAIL;
    const std::int32_t old = m_eventsEnabled.exchange(enable);
    // Enabling twice with 1 finds old 1 and returns without a second AddListener.
    if (static_cast<char>(old) == enable) return S_OK;
    if (enable == 0)
        device->RemoveListener(this);
    else
        device->AddListener(this);
    return S_OK;
}

HRESULT Comm::EnableEvents(char p_bEnableEvents) {
    return SetEvents(p_bEnableEvents);
}

HRESULT Comm::GetEventsEnable(char* p_pbEnableEvents) {
    // Read without a lock, so it may lag an EnableEvents running at the same time.
    if (p_pbEnableEvents) *p_pbEnableEvents = static_cast<char>(m_eventsEnabled.load());
    return S_OK;
}

}  // namespace linkhost
