// The serial device: the process-wide map of ports, opening the port with its line settings,
// closing, the escape extension and the default configuration.
#include "linkhost/serial/Serial.h"

#include <cstdio>
#include <string>

#include "kova/io/serial.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/Map.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace io = kova::io;

namespace {

// Port number to device. The map lists a device without counting it: the device leaves the map
// when its own last reference goes, so its reference count is exactly that of its users. Never
// destroyed, so no device outlives it.
CMap<std::uint32_t, CSerial>& Registry() {
    // A function-local static, so the map is created by the first call, and C++ runs that creation
    // once even when several threads make the first call together.
    static auto* map = new CMap<std::uint32_t, CSerial>(17);
    return *map;
}

// Keeps the inter-chunk gap within kMinInterChunkMs..kMaxInterChunkMs; a configured 0, for
// example, becomes kMinInterChunkMs.
std::uint32_t ClampInterChunk(std::uint32_t ms) {
    if (ms < CSerial::kMinInterChunkMs) return CSerial::kMinInterChunkMs;
    if (ms > CSerial::kMaxInterChunkMs) return CSerial::kMaxInterChunkMs;
    return ms;
}

}  // namespace

// A port already in the map returns its existing device, so callers with the same iComID share one
// object and the later caller's settings are not applied to it.
CSerial* CSerial::CreateInstance(const tComInfo* settings) {
    if (settings == nullptr) return nullptr;
    auto& map = Registry();
    const std::uint32_t port = settings->iComID;
    // The map lock spans lookup, creation and insert, so two threads cannot create two devices for
    // one port.
    CAutoLock lock(map);
    CSerial* device = nullptr;
    if (map.Lookup(port, device)) return device;
    device = map.NewItem(0, *settings);
    if (device == nullptr) return nullptr;
    // The map takes the entry over; its one reference is the caller's (see Registry).
    if (map.SetAt(port, device) != device) {
        // SetAt did not hand back the new device, so it is released and creation reports failure
        // with nullptr.
        device->Release();
        return nullptr;
    }
    return device;
}

std::uint32_t CSerial::InstanceCount() {
    return Registry().GetCount();
}

// The clamped gap is written back into m_settings, so the stored settings match the value
// ApplySettings and the reads use.
CSerial::CSerial(const tComInfo& settings)
    : m_settings(settings), m_interChunkMs(ClampInterChunk(settings.ReadIntervalTimeout)) {
    m_settings.ReadIntervalTimeout = m_interChunkMs;
    SetCommKind(COMM_COM);
}

CSerial::~CSerial() {
    // The worker runs this object's RunOnce: it ends before any member goes.
    StopWorker();
    m_port.Close();
}

bool CSerial::CEndpoint::EscapeCommFunction(std::uint32_t function) {
    const auto handle = Handle();
    return handle && io::escapeCommFunction(*handle, function);
}

// Opens the device path of the form \\.\COMn. Without quiet reopen it makes up to kOpenAttempts
// tries with an alertable kOpenRetryMs sleep between them; with stopWhenMissing, a file-not-found
// result returns at once instead of after every attempt.
ErrorCode CSerial::OpenEndpoint(bool stopWhenMissing) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\COM%u", PortNumber());
    constexpr std::uint32_t access = io::kGenericRead | io::kGenericWrite;
    // The worker's back-off spaces its attempts; it traces the loss its own way.
    if (m_quietReopen) return m_port.Open(path, access, 0, true, false);
    ErrorCode result = err::kSuccess;
    for (std::uint32_t attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        result = m_port.Open(path, access, 0, true);
        if (result == err::kSuccess) return result;
        if (stopWhenMissing && result == err::kFileNotFound) return result;
        AlertableSleep(kOpenRetryMs);
    }
    return result;
}

// Reads the current state first, so DCB fields not set here keep the driver's values; each
// following step returns the first failing code and skips the rest.
ErrorCode CSerial::ApplySettings() {
    io::Dcb dcb;
    ErrorCode result = m_port.GetCommState(&dcb);
    if (result != err::kSuccess) return result;
    const tComInfo& s = m_settings;
    dcb.baudRate = s.BaudRate;
    dcb.byteSize = s.ByteSize;
    dcb.parity = s.Parity;
    dcb.stopBits = s.StopBits;
    // Single flags are masked to one bit and the DTR and RTS control modes to two, so a wider
    // value in tComInfo arrives as 0..1 or 0..3.
    dcb.parityCheck = s.fParity & 1;
    dcb.outxCtsFlow = s.fOutxCtsFlow & 1;
    dcb.outxDsrFlow = s.fOutxDsrFlow & 1;
    dcb.dtrControl = s.fDtrControl & 3;
    dcb.dsrSensitivity = s.fDsrSensitivity & 1;
    dcb.txContinueOnXoff = s.fTXContinueOnXoff & 1;
    dcb.outX = s.fOutX & 1;
    dcb.inX = s.fInX & 1;
    dcb.rtsControl = s.fRtsControl & 3;
    dcb.xonLim = s.XonLim;
    dcb.xoffLim = s.XoffLim;
    dcb.xonChar = static_cast<char>(s.XonChar);
    dcb.xoffChar = static_cast<char>(s.XoffChar);
    if ((result = m_port.SetCommState(dcb)) != err::kSuccess) return result;
    if ((result = m_port.SetupComm(kQueueSize, kQueueSize)) != err::kSuccess) return result;
    if ((result = m_port.ClearCommBreak()) != err::kSuccess) return result;
    if ((result = m_port.ClearReceiveBuffer()) != err::kSuccess) return result;
    if ((result = m_port.SetCommMask(io::kEvRxChar)) != err::kSuccess) return result;
    m_port.ClearCommBreak();
    // SetReadTimeout raises a value at or below kMinReadTimeout to that minimum and also makes it
    // the total read timeout constant.
    m_port.SetReadTimeout(m_interChunkMs);
    return err::kSuccess;
}

// The base DoOpen runs only after both the port open and ApplySettings succeed; either failure
// returns its code before it.
ErrorCode CSerial::DoOpen(CRequester* requester) {
    SetDisplayName("COM" + std::to_string(PortNumber()));
    ErrorCode result = OpenEndpoint(false);
    if (result == err::kSuccess) result = ApplySettings();
    if (result != err::kSuccess) return result;
    return CDeviceObject::DoOpen(requester);
}

ErrorCode CSerial::DoClose(CRequester* requester) {
    m_port.Close();
    return CDeviceObject::DoClose(requester);
}

// Both must hold: the device-object state can still say open after the port handle has been
// closed.
bool CSerial::IsOpen() {
    return CDeviceObject::IsOpen() && m_port.IsOpen();
}

bool CSerial::LineLost() {
    // Users hold the line open; a failed reopen leaves the line state closed, not the users.
    return Users() > 0 && GetLineState() != kLineRemoved && !m_port.IsOpen();
}

// A closed handle at a wait time-out leads to one Reopen attempt.
void CSerial::OnWaitTimeout() {
    if (!m_port.IsOpen()) Reopen();
}

// ClearReceiveBuffer empties the port's receive ring and, when the port is open, also purges the
// driver's input queue.
ErrorCode CSerial::DoClear(CPacket*) {
    return m_port.ClearReceiveBuffer();
}

// Only kEscapeExtend is handled: the input is converted to a 32-bit integer and passed as the
// escape function. The result goes back in out as VT_BOOL, and the call returns success even when
// the escape itself failed.
ErrorCode CSerial::Extend(std::int32_t type, const kova::com::VARIANT& in,
                          kova::com::VARIANT* out) {
    if (type != kEscapeExtend) return err::kInvalidParameter;
    if (!m_port.IsOpen()) return err::kOpenFailed;
    if (in.vt == kova::com::VT_EMPTY) return err::kInvalidParameter;
    kova::com::Variant function;
    if (kova::com::FAILED(kova::com::variantChangeType(&function, &in, 0, kova::com::VT_I4)))
        return err::kInvalidParameter;
    const bool done = m_port.EscapeCommFunction(static_cast<std::uint32_t>(function.lVal));
    if (out) {
        // Clearing out first releases whatever it held before it is overwritten with the boolean.
        kova::com::variantClear(out);
        out->vt = kova::com::VT_BOOL;
        out->boolVal = done ? kova::com::VARIANT_TRUE : kova::com::VARIANT_FALSE;
    }
    return err::kSuccess;
}

// Under the device lock, opens the port if it is not open (giving up at once on a missing port)
// and reports its current state as a tComInfo.
bool CSerial::GetDefaultConfig(tCommCfg2* config) {
    if (config == nullptr) return false;
    CAutoLock lock(m_deviceLock);
    if (!m_port.IsOpen() && OpenEndpoint(true) != err::kSuccess) return false;
    io::Dcb dcb;
    io::CommTimeouts timeouts;
    if (m_port.GetCommState(&dcb) != err::kSuccess) return false;
    if (m_port.GetCommTimeouts(&timeouts) != err::kSuccess) return false;
    // The copied DCB is forced to no XON/XOFF, RTS and DTR control 0, 8 data bits, parity 0 and
    // stop-bit code 0; baud, the other flags, the limits and the characters come from the port.
    dcb.outX = 0;
    dcb.inX = 0;
    dcb.rtsControl = 0;
    dcb.dtrControl = 0;
    dcb.byteSize = 8;
    dcb.parity = 0;
    dcb.stopBits = 0;

    config->eCommType = COMM_COM;
    config->pcExtern = nullptr;
    tComInfo& info = config->unCommInfo.sComInfo;
    info.iComID = PortNumber();
    info.BaudRate = dcb.baudRate;
    info.fParity = dcb.parityCheck;
    info.fOutxCtsFlow = dcb.outxCtsFlow;
    info.fOutxDsrFlow = dcb.outxDsrFlow;
    info.fDtrControl = dcb.dtrControl;
    info.fDsrSensitivity = dcb.dsrSensitivity;
    info.fTXContinueOnXoff = dcb.txContinueOnXoff;
    info.fOutX = dcb.outX;
    info.fInX = dcb.inX;
    info.fRtsControl = dcb.rtsControl;
    info.XonLim = dcb.xonLim;
    info.XoffLim = dcb.xoffLim;
    info.ByteSize = dcb.byteSize;
    info.Parity = dcb.parity;
    info.StopBits = dcb.stopBits;
    info.XonChar = static_cast<std::uint8_t>(dcb.xonChar);
    info.XoffChar = static_cast<std::uint8_t>(dcb.xoffChar);
    // The interval timeout comes from the process-wide options, not from the port's timeouts; the
    // four total timeouts come from the port.
    info.ReadIntervalTimeout = GetSerialOptions().readIntervalTimeout.load();
    info.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
    info.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
    info.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
    info.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
    return true;
}

}  // namespace linkhost
