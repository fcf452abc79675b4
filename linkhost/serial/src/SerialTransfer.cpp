// The serial device's transfers: requests' writes, and the worker loop that waits for incoming
// characters and hands unasked data to the listeners or keeps them for later reads, and that gets
// a lost line back.
#include <algorithm>

#include "kova/io/serial.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/trace.h"
#include "linkhost/serial/Serial.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace sync = kova::sync;

namespace {
constexpr char kSource[] = "Serial";
constexpr std::int32_t kUnaskedPipe = -1;
}  // namespace

ErrorCode CSerial::DoWrite(CPacket* request) {
    return WriteWithReopen(&m_port, request->m_workBuffer, request->m_length,
                           &request->m_transferred, request->m_timeout);
}

std::uint32_t CSerial::UnaskedWait() const {
    return GetSerialOptions().waitForReadTimeout.load() != 0 ? m_interChunkMs : 0;
}

ErrorCode CSerial::ReceiveUnasked(std::uint32_t* received, std::uint32_t timeoutMs) {
    *received = 0;
    unsigned char block[kUnaskedBlock];
    std::uint32_t got = 0;
    if (m_protocolReceive)
        m_protocolReceive(this, &m_port, block, kUnaskedBlock, &got, timeoutMs, m_interChunkMs);
    else
        m_port.StreamRead(block, kUnaskedBlock, &got, timeoutMs, 0, nullptr);
    if (got == 0) {
        TraceReceive("recv", err::kTimeout, nullptr, 0, kUnaskedPipe);
        return err::kTimeout;
    }
    *received = got;
    if (!DispatchData(block, got)) {
        TraceReceive("recv", err::kSuccess, block, got, kUnaskedPipe);
        KeepUnasked(block, got);
    }
    return err::kSuccess;
}

// A ring nobody reads drops its oldest bytes: one line when that starts, one with the total when
// a write fits again (someone read).
void CSerial::KeepUnasked(const unsigned char* data, std::uint32_t length) {
    std::uint32_t dropped = 0;
    m_port.ReceiveBuffer().Write(data, length, &dropped);
    const std::string name = GetName(kUnaskedPipe, length);
    if (dropped == 0) {
        if (m_droppedInRow > m_droppedReported)
            TraceWarning("RECV BUFFER(%s): %llu bytes of unread data dropped in all\r\n",
                         name.c_str(), static_cast<unsigned long long>(m_droppedInRow));
        m_droppedInRow = m_droppedReported = 0;
        return;
    }
    if (m_droppedInRow == 0) {
        TraceWarning(
            "RECV BUFFER FULL(%s): nobody reads; the newest %u bytes are kept, %u older "
            "dropped\r\n",
            name.c_str(), RingBuffer::kMaxGrowableCapacity, dropped);
        m_droppedReported = dropped;
    }
    m_droppedInRow += dropped;
}

bool CSerial::StopRequested() {
    return sync::waitForSingle(Worker().StopEvent().Handle(), 0, true) == sync::kWaitObject0;
}

void CSerial::EndLineWait(bool pending) {
    m_port.SetCommMask(kova::io::kEvRxChar);
    // The record must not be reused before its wait has ended (a mask change or a close ends it).
    if (pending) AlertableWait(m_lineWait.m_overlapped.event, kInfinite);
}

bool CSerial::WaitForLostLine() {
    const std::string name = GetName(0, 0);
    m_lineLoss.Lost(name.c_str());
    const std::uint32_t waited =
        sync::waitForSingle(Worker().StopEvent().Handle(), m_lineLoss.RetryDelayMs(), true);
    if (waited == sync::kWaitObject0) return true;
    if (waited != sync::kWaitTimeout) return false;  // queued work ran: wait again
    ErrorCode result;
    {
        CAutoLock lock(m_deviceLock);
        m_quietReopen = true;
        result = Reopen();
        m_quietReopen = false;
    }
    if (result == err::kSuccess && !LineLost())
        m_lineLoss.Back(name.c_str());
    else
        m_lineLoss.Failed(name.c_str(), result);
    return false;
}

void CSerial::NoteLineBack() {
    if (m_lineLoss.IsLost()) m_lineLoss.Back(GetName(0, 0).c_str());  // a write reopened it
}

bool CSerial::RunOnce() {
    if (LineLost()) return WaitForLostLine();
    NoteLineBack();

    std::uint32_t received = 0;
    if (m_port.BytesAvailable() > 0) {
        ReceiveUnasked(&received, UnaskedWait());
        return StopRequested();
    }

    const sync::Waitable* waits[2] = {&Worker().StopEvent().Handle(), nullptr};
    std::uint32_t count = 1;
    // The port is always opened in overlapped mode, so the line wait is overlapped.
    m_lineWait.m_overlapped.event.reset();
    const ErrorCode started = m_port.WaitCommEvent(&m_eventMask, &m_lineWait.m_overlapped);
    if (started == err::kSuccess) {
        if (m_port.BytesAvailable() > 0) ReceiveUnasked(&received, UnaskedWait());
        return false;
    }
    bool pending = false;
    if (started == err::kIoPending) {
        waits[count++] = &m_lineWait.m_overlapped.event;
        pending = true;
    } else if (LineLost()) {
        return false;  // closed meanwhile: the next step gets it back
    }

    // Without limit: a line an error closes ends the wait (its pending wait fails), and the next
    // step finds it lost.
    const std::uint32_t result =
        sync::waitForMultiple(std::span(waits, count), false, kInfinite, true);
    switch (result) {
        case sync::kWaitObject0:
            EndLineWait(pending);
            return true;
        case sync::kWaitObject0 + 1:
            pending = false;
            if (m_port.BytesAvailable() > 0) ReceiveUnasked(&received, UnaskedWait());
            break;
        case sync::kWaitIoCompletion:
            break;
        case sync::kWaitTimeout:
            TraceReport(kSource, __LINE__, "WaitForMultipleObjectsEx error - WAIT_TIMEOUT\r\n");
            OnWaitTimeout();
            break;
        case sync::kWaitAbandoned0:
            TraceReport(kSource, __LINE__, "WaitForMultipleObjectsEx error - WAIT_ABANDONED_0\r\n");
            break;
        case sync::kWaitAbandoned0 + 1:
            TraceReport(kSource, __LINE__,
                        "WaitForMultipleObjectsEx error - WAIT_ABANDONED_0 + 1\r\n");
            break;
        default:
            TraceReport(kSource, __LINE__, "WaitForMultipleObjectsEx error - %d\r\n",
                        static_cast<int>(kova::lastError()));
            break;
    }
    EndLineWait(pending);
    return false;
}

}  // namespace linkhost
