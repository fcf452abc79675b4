// The line as the device kinds drive it: added and removed devices, reopening after an error,
// and the write and read helpers over an endpoint's stream operations.
#include "linkhost/device/DeviceObject.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

// Opens the line only when it is not already open, and reports true whether or not DoOpen
// succeeds.
bool CDeviceObject::OnAddDevice() {
    CAutoLock lock(m_deviceLock);
    TraceSystem("OnAddDevice: begins\r\n");
    if (!IsOpen()) DoOpen(nullptr);
    TraceSystem("OnAddDevice: ends\r\n");
    return true;
}

// The state is set to removed before DoClose, so the base DoClose, which only moves an open line
// to closed, leaves it removed and Reopen then refuses to open it.
bool CDeviceObject::OnRemoveDevice() {
    CAutoLock lock(m_deviceLock);
    TraceSystem("OnRemoveDevice: begins\r\n");
    SetLineState(kLineRemoved);
    DoClose(nullptr);
    TraceSystem("OnRemoveDevice: ends\r\n");
    return true;
}

// Always closes first, then answers kOpenFailed without opening when the device has been removed.
ErrorCode CDeviceObject::Reopen() {
    CAutoLock lock(m_deviceLock);
    DoClose(nullptr);
    if (GetLineState() == kLineRemoved) return err::kOpenFailed;
    return DoOpen(nullptr);
}

ErrorCode CDeviceObject::WriteWithReopen(CCommunication* endpoint, const void* data,
                                         std::uint32_t length, std::uint32_t* transferred,
                                         std::uint32_t timeoutMs) {
    if (endpoint == nullptr) return err::kOpenFailed;
    ErrorCode result = endpoint->StreamWrite(data, length, transferred, timeoutMs, 0);
    // A failed write is retried once, and only when the endpoint has closed and a reopen
    // succeeded; the retry's result replaces the first.
    if (result != err::kSuccess && !endpoint->IsOpen() && Reopen() == err::kSuccess)
        result = endpoint->StreamWrite(data, length, transferred, timeoutMs, 0);
    return result;
}

// Maps the stream outcome. StreamRead returning 0 with 0 bytes becomes a time-out, a time-out with
// 5 bytes becomes success with 5 received, and any other failure reports 0 received.
ErrorCode CDeviceObject::ReadSome(CCommunication* endpoint, void* buffer, std::uint32_t length,
                                  std::uint32_t* received, std::uint32_t timeoutMs,
                                  std::uint32_t flags, const CancelFlag* cancel) {
    // A null endpoint returns before *received is set, so the caller's value is left as it was.
    if (endpoint == nullptr) return err::kOpenFailed;
    *received = 0;
    std::uint32_t got = 0;
    ErrorCode result = endpoint->StreamRead(buffer, length, &got, timeoutMs, flags, cancel);
    *received += got;
    if (result == err::kSuccess && *received == 0) return err::kTimeout;
    if (result == err::kTimeout && *received != 0) return err::kSuccess;
    if (result != err::kSuccess) *received = 0;
    return result;
}

}  // namespace linkhost
