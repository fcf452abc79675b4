// The Comm object's data calls: each takes a counted copy of the device under the object lock,
// checks the link kind, and runs the request on the copy outside the lock, so that a long
// receive never holds up the configuration or events calls of the same object.
#include "CommCall.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::com::E_FAIL;
using kova::com::E_POINTER;
using kova::com::S_OK;

namespace {

// kinds is a bit mask with bit n standing for kind n, so kinds 0b10010 accepts kinds 1 and 4 and
// refuses 3; kinds outside 0 to 31 are refused before the shift, which keeps the shift count
// inside an unsigned int.
constexpr bool Accepts(unsigned kinds, std::int32_t kind) {
    return kind >= 0 && kind < 32 && (kinds & (1u << kind)) != 0;
}

// A byte count below 0 cannot describe a block: refused before it reaches the device.
bool LengthRefused(const char* method, const char* what, int length) {
    if (length >= 0) return false;
    TraceReport(kCommSource, __LINE__, "%s: %s = %d\n", method, what, length);
    return true;
}

}  // namespace

// Returns an empty reference whenever *hr is not S_OK: E_POINTER when there is no device (traced
// only if reportMissing is set) and E_FAIL when the kind is not in kinds. Callers test the
// reference and return *hr when it is empty.
DeviceRef Comm::TakeDevice(const char* method, bool reportMissing, unsigned kinds,
                           const char* refusal, HRESULT* hr) {
    DeviceRef device;
    std::int32_t kind = 0;
    {
        std::lock_guard lock(m_lock);
        device = DeviceRef::Share(m_pDeviceObject);
        kind = m_commKind;
    }
    if (!device) {
        if (reportMissing)
            TraceReport(kCommSource, __LINE__, "%s: m_pDeviceObject = NULL\n", method);
        *hr = E_POINTER;
        return {};
    }
    if (!Accepts(kinds, kind)) {
        TraceReport(kCommSource, __LINE__, "%s", refusal);
        *hr = E_FAIL;
        return {};
    }
    *hr = S_OK;
    return device;
}

HRESULT Comm::SendBlock(const char* method, const char* refusal, int length, unsigned char* data,
                        LONG* identifier, std::int32_t pipe) {
    // The DataCall lives for the whole call. Its orphaned() is asked only after a device is in
    // hand, so a missing device or a refused kind still reports E_POINTER or E_FAIL first.
    DataCall call(*this);
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice(method, true, kLinkKinds, refusal, &hr);
    if (!device) return hr;
    // Negative lengths stop here, before the cast to std::uint32_t below, so -1 never reaches the
    // device as 4294967295.
    if (call.orphaned() || LengthRefused(method, "p_iLen", length)) return E_FAIL;
    // No transferred count is asked for, and the send always waits at most kSendTimeoutMs. Any
    // non-zero ErrorCode becomes E_FAIL.
    const kova::ErrorCode result = device->Write(this, data, static_cast<std::uint32_t>(length),
                                                 nullptr, kSendTimeoutMs, pipe, identifier);
    return result == 0 ? S_OK : E_FAIL;
}

HRESULT Comm::ReceiveBlock(const char* method, const char* refusal, int length, int* received,
                           unsigned char* data, int timeout, std::int32_t pipe) {
    DataCall call(*this);
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice(method, true, kLinkKinds, refusal, &hr);
    if (!device) return hr;
    if (call.orphaned() || LengthRefused(method, "p_iLen", length)) return E_FAIL;
    // got starts at 0, so *received is 0 when the read reports nothing. When received is null,
    // Read gets null and no count is asked for.
    std::uint32_t got = 0;
    const kova::ErrorCode result =
        device->Read(this, data, static_cast<std::uint32_t>(length), received ? &got : nullptr,
                     static_cast<std::uint32_t>(timeout), pipe);
    if (received) *received = static_cast<int>(got);
    // One format serves both outcomes: a failed read goes to the error trace and a good one to the
    // info trace. The time-out is traced as the caller's int.
    const char* format = "%s: p_iLen = %d, p_piRecvLen = %d, p_iTimeOut = %d\n";
    if (result != 0)
        TraceError(format, method, length, static_cast<int>(got), timeout);
    else
        TraceInfo(format, method, length, static_cast<int>(got), timeout);
    return result == 0 ? S_OK : E_FAIL;
}

HRESULT Comm::Exchange(const char* method, const char* refusal, int sendLength, unsigned char* send,
                       int maxLength, int* received, unsigned char* data, int timeout,
                       std::int32_t sendPipe, std::int32_t recvPipe, char exclusive) {
    DataCall call(*this);
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice(method, true, kLinkKinds, refusal, &hr);
    if (!device) return hr;
    // Both lengths are checked before the exclusive section is entered, so a refused length never
    // leaves a section held.
    if (call.orphaned() || LengthRefused(method, "p_iSendLen", sendLength) ||
        LengthRefused(method, "p_iOutMaxLen", maxLength))
        return E_FAIL;
    // The section entered here stays held after the call, whatever its outcome.
    if (exclusive != 0 && !device->EnterExclusive(this, static_cast<std::uint32_t>(timeout))) {
        TraceReport(kCommSource, __LINE__, "%s: cannot enter exclusive send.", method);
        return E_FAIL;
    }
    // A failed send ends the call before any read; *received is then left as the caller set it.
    if (device->Write(this, send, static_cast<std::uint32_t>(sendLength), nullptr, kSendTimeoutMs,
                      sendPipe, nullptr) != 0)
        return E_FAIL;
    std::uint32_t got = 0;
    const kova::ErrorCode result =
        device->Read(this, data, static_cast<std::uint32_t>(maxLength), received ? &got : nullptr,
                     static_cast<std::uint32_t>(timeout), recvPipe);
    // As in ReceiveBlock, the count is copied back even when the read failed.
    if (received) *received = static_cast<int>(got);
    return result == 0 ? S_OK : E_FAIL;
}

HRESULT Comm::EnterSection(const char* method, const char* refusal, int timeout) {
    DataCall call(*this);
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice(method, true, kLinkKinds, refusal, &hr);
    if (!device) return hr;
    // Unlike the transfers, no length is involved, so the orphaned check is the only one after the
    // device and kind checks.
    if (call.orphaned()) return E_FAIL;
    return device->EnterExclusive(this, static_cast<std::uint32_t>(timeout)) ? S_OK : E_FAIL;
}

// No DataCall is made here, so a release is never stopped by an orphaned call.
HRESULT Comm::LeaveSection(const char* method, const char* refusal) {
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice(method, true, kLinkKinds, refusal, &hr);
    if (!device) return hr;
    return device->ReleaseExclusive(this) ? S_OK : E_FAIL;
}

// Every kind is accepted, and the refusal text is empty. The traced name follows the pipe: pipe 0
// gives "ClearRecvBuf", and pipe 2 gives "ClearRecvBuf2".
HRESULT Comm::ClearReceived(std::int32_t pipe) {
    HRESULT hr = S_OK;
    DeviceRef device =
        TakeDevice(pipe == 0 ? "ClearRecvBuf" : "ClearRecvBuf2", true, kAllKinds, "", &hr);
    if (!device) return hr;
    device->ClearRecv(this, pipe);  // its result is not the caller's concern
    return S_OK;
}

// Pipe 0 is fixed; kinds outside kLinkKinds get the refusal text that points to SendData2.
HRESULT Comm::SendData(int p_iLen, unsigned char* p_pbData, LONG* p_plIden) {
    return SendBlock("SendData", "SendData: Use SendData2 for usb to send data.", p_iLen, p_pbData,
                     p_plIden, 0);
}

HRESULT Comm::SendData2(int p_iLen, unsigned char* p_pbData, LONG* p_plIden, short p_shPipe) {
    return SendBlock("SendData2", "SendData2: Unknown COMM type.", p_iLen, p_pbData, p_plIden,
                     p_shPipe);
}

HRESULT Comm::RecvData(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut) {
    return ReceiveBlock("RecvData", "RecvData: Use RecvData2 for usb to recv data.", p_iLen,
                        p_piRecvLen, p_pbData, p_iTimeOut, 0);
}

HRESULT Comm::RecvData2(int p_iLen, int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                        short p_shPipe) {
    return ReceiveBlock("RecvData2", "RecvData2: Unknown COMM type", p_iLen, p_piRecvLen, p_pbData,
                        p_iTimeOut, p_shPipe);
}

HRESULT Comm::SendAndRecvData(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                              int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                              char p_bExclusive) {
    return Exchange("SendAndRecvData",
                    "SendAndRecvData: Use SendAndRecvData2 for usb to Send&Recv data.", p_iSendLen,
                    p_pbSendData, p_iOutMaxLen, p_piRecvLen, p_pbData, p_iTimeOut, 0, 0,
                    p_bExclusive);
}

HRESULT Comm::SendAndRecvData2(int p_iSendLen, unsigned char* p_pbSendData, int p_iOutMaxLen,
                               int* p_piRecvLen, unsigned char* p_pbData, int p_iTimeOut,
                               short p_shSendPipe, short p_shRecvPipe, char p_bExclusive) {
    return Exchange("SendAndRecvData2", "SendAndRecvData2: Unknown COMM type.", p_iSendLen,
                    p_pbSendData, p_iOutMaxLen, p_piRecvLen, p_pbData, p_iTimeOut, p_shSendPipe,
                    p_shRecvPipe, p_bExclusive);
}

// A missing device is not traced. *p_pbRet is 1 only when CancelRequests returns 0; the HRESULT is
// S_OK once a device of an accepted kind was found.
HRESULT Comm::CancelSendData(LONG p_lIden, char* p_pbRet) {
    HRESULT hr = S_OK;
    DeviceRef device = TakeDevice("CancelSendData", false, kLinkKinds,
                                  "CancelSendData: USB send-cancel not supported.", &hr);
    if (!device) return hr;
    const std::int32_t result = device->CancelRequests(this, p_lIden);
    if (p_pbRet) *p_pbRet = result == 0 ? 1 : 0;
    return S_OK;
}

// The device reference is dropped at once; the HRESULT from TakeDevice is the whole result: S_OK
// for serial kinds, E_FAIL for others and E_POINTER without a device.
HRESULT Comm::CancelRecvData() {
    HRESULT hr = S_OK;
    TakeDevice("CancelRecvData", true, kSerialKinds,
               "CancelRecvData: USB recv-cancel not supported.", &hr);
    return hr;
}

// Only serial kinds reach the device, and a missing device is not traced. A non-zero result from
// Extend becomes E_FAIL.
HRESULT Comm::ExtendComm(int p_iExtendType, VARIANT p_varIn, VARIANT* p_varOut) {
    HRESULT hr = S_OK;
    DeviceRef device =
        TakeDevice("ExtendComm", false, kSerialKinds, "ExtendComm: Not supported for USB.", &hr);
    if (!device) return hr;
    return device->Extend(p_iExtendType, p_varIn, p_varOut) == 0 ? S_OK : E_FAIL;
}

HRESULT Comm::ClearRecvBuf() {
    return ClearReceived(0);
}

HRESULT Comm::ClearRecvBuf2(short p_shPipe) {
    return ClearReceived(p_shPipe);
}

HRESULT Comm::EnterExclusiveSend(int p_iTimeOut) {
    return EnterSection("EnterExclusiveSend",
                        "EnterExclusiveSend: Use EnterExclusiveSend2 for USB.", p_iTimeOut);
}

// The pipe is ignored, so this differs from EnterExclusiveSend only in the traced name and the
// refusal text.
HRESULT Comm::EnterExclusiveSend2(int p_iTimeOut, short /*p_shPipe*/) {
    return EnterSection("EnterExclusiveSend2", "EnterExclusiveSend2: Unknown COMM type.",
                        p_iTimeOut);
}

HRESULT Comm::ReleaseExclusive() {
    return LeaveSection("ReleaseExclusive",
                        "ReleaseExclusive: Please use ReleaseExclusive2 for USB.");
}

HRESULT Comm::ReleaseExclusive2(short /*p_shPipe*/) {
    return LeaveSection("ReleaseExclusive2", "ReleaseExclusive2: Unknown COMM type.");
}

}  // namespace linkhost
