// The transfer traces of the device object: the send trace and last-send memory of every write,
// the receive trace of every read and of unasked data, and the display name they show.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "linkhost/device/DeviceObject.h"
#include "linkhost/runtime/Log.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;

namespace {

constexpr char kSource[] = "DeviceObject";
constexpr std::uint32_t kErrorLevel = 1;
constexpr std::uint32_t kInfoLevel = 3;

// Info traces are built only when the trace log's level mask has the info bit, so formatting costs
// nothing otherwise.
bool InfoEnabled() {
    return (GetTraceLog().GetLevelMask() & CLog::kInfoMaskBit) != 0;
}

}  // namespace

// Any kind other than the three named ones is shown as SERIAL.
const char* CDeviceObject::KindWord() const {
    switch (CommKind()) {
        case COMM_COMBOARD:
            return "COMBOARD";
        case COMM_USB:
            return "USB";
        case COMM_TCPIP:
            return "TCPIP";
        default:
            return "SERIAL";
    }
}

void CDeviceObject::SetDisplayName(std::string name) {
    CAutoLock lock(m_infoLock);
    m_displayName = std::move(name);
}

// Both arguments are ignored. It answers a copy of the display name taken under the info lock.
std::string CDeviceObject::GetName(std::int32_t, std::uint32_t) {
    CAutoLock lock(m_infoLock);
    return m_displayName;
}

// The full length is stored, but at most kLastSendBytes bytes are copied. A longer send keeps its
// real length next to a truncated copy of its bytes.
void CDeviceObject::RememberSend(const unsigned char* data, std::uint32_t length,
                                 std::int32_t pipe) {
    CAutoLock lock(m_infoLock);
    m_lastSend.length = length;
    m_lastSend.pipe = pipe;
    std::memcpy(m_lastSend.bytes, data, std::min<std::size_t>(length, kLastSendBytes));
    GetLocalTime(m_lastSend.time);
}

ErrorCode CDeviceObject::OnWrite(CPacket* request) {
    const std::uint32_t length = request->m_length;
    const std::int32_t pipe = request::PipeOf(*request);
    if (InfoEnabled()) {
        char header[160];
        std::snprintf(header, sizeof header, "SEND TO %s(%s): %d\r\n", KindWord(),
                      GetName(pipe, length).c_str(), static_cast<int>(length));
        TraceData(header, request->m_workBuffer, length, kInfoLevel);
    }
    // The send is remembered before DoWrite runs, so a receive error that follows can show what
    // was sent. Its result is stored once DoWrite returns.
    RememberSend(request->m_workBuffer, length, pipe);
    const ErrorCode result = DoWrite(request);
    {
        CAutoLock lock(m_infoLock);
        m_lastSend.result = result;
    }
    // Failed writes are reported at every trace level, not only when info traces are enabled.
    if (result != kova::err::kSuccess)
        TraceReport(kSource, __LINE__, "OnWrite error - %d\r\n", static_cast<int>(result));
    return result;
}

// Traces after DoRead, using m_transferred, so only the bytes DoRead stored are shown.
ErrorCode CDeviceObject::OnRead(CPacket* request) {
    const ErrorCode result = DoRead(request);
    TraceReceive("OnRead", result, request->m_workBuffer, request->m_transferred,
                 request::PipeOf(*request));
    return result;
}

void CDeviceObject::TraceReceive(const char* name, ErrorCode result, const void* data,
                                 std::uint32_t length, std::int32_t pipe) {
    std::uint32_t level = kInfoLevel;
    char header[160];
    // On any failed receive, the last send is dumped at error level from a copy. The lock is
    // released before GetName, which takes the same lock, and before the trace runs.
    if (result != kova::err::kSuccess) {
        LastSend last;
        {
            CAutoLock lock(m_infoLock);
            last = m_lastSend;
        }
        std::snprintf(header, sizeof header, "LAST SEND TO %s(%s): %d\r\n", KindWord(),
                      GetName(last.pipe, last.length).c_str(), static_cast<int>(last.length));
        // Only the stored part of the last send is dumped: min(length, kLastSendBytes).
        TraceData(header, last.bytes,
                  static_cast<std::uint32_t>(std::min<std::size_t>(last.length, kLastSendBytes)),
                  kErrorLevel);
        TraceReport(kSource, __LINE__, "%s error - %d\n", name, static_cast<int>(result));
        level = kErrorLevel;
    }
    // With no data, a failure has still been reported above.
    if (data == nullptr || length == 0) return;
    // Received data of a failed read is traced at error level even when info traces are off.
    if (level == kInfoLevel && !InfoEnabled()) return;
    std::snprintf(header, sizeof header, "RECV FROM %s(%s): %d\r\n", KindWord(),
                  GetName(pipe, length).c_str(), static_cast<int>(length));
    TraceData(header, data, length, level);
}

}  // namespace linkhost
