// The serial device's transfers: requests' writes and reads, and the worker loop that waits for
// incoming characters and hands unasked data to the listeners or keeps them for later reads.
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

ErrorCode CSerial::DoRead(CPacket* request) {
    if (HasWorker()) return ReadFromRing(request);
    if (m_protocolReceive)
        return m_protocolReceive(this, &m_port, request->m_workBuffer, request->m_length,
                                 &request->m_transferred, request->m_timeout, m_interChunkMs);
    // What the worker kept while it ran comes first; the line's own bytes follow.
    const std::uint32_t kept =
        m_port.ReceiveBuffer().Read(request->m_workBuffer, request->m_length, 0);
    if (kept != 0) {
        std::uint32_t more = 0;
        if (kept < request->m_length)
            ReadSome(&m_port, request->m_workBuffer + kept, request->m_length - kept, &more, 0,
                     CPacket::kPartial);
        request->m_transferred = kept + more;
        return err::kSuccess;
    }
    return ReadSome(&m_port, request->m_workBuffer, request->m_length, &request->m_transferred,
                    request->m_timeout, CPacket::kPartial);
}

ErrorCode CSerial::ReadFromRing(CPacket* request) {
    RingBuffer& ring = m_port.ReceiveBuffer();
    std::uint32_t total = 0;
    while (total < request->m_length) {
        const std::uint32_t wait = total == 0 ? request->m_timeout : m_interChunkMs;
        const std::uint32_t got =
            ring.Read(request->m_workBuffer + total, request->m_length - total, wait);
        if (got == 0) break;
        total += got;
    }
    request->m_transferred = total;
    return total != 0 ? err::kSuccess : err::kTimeout;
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
        m_port.ReceiveBuffer().Write(block, got);
    }
    return err::kSuccess;
}

bool CSerial::StopRequested() {
    return sync::waitForSingle(Worker().StopEvent().Handle(), 0, true) == sync::kWaitObject0;
}

void CSerial::EndLineWait(bool pending) {
    m_port.SetCommMask(kova::io::kEvRxChar);
    // The record must not be reused before its wait has ended (a mask change or a close ends it).
    if (pending) AlertableWait(m_lineWait.m_overlapped.event, kInfinite);
}

bool CSerial::RunOnce() {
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
    }

    // Infinite, unless the line was lost: then OnWaitTimeout gets it back now and then.
    const std::uint32_t timeout = LineLost() ? kReopenIntervalMs : kInfinite;
    const std::uint32_t result =
        sync::waitForMultiple(std::span(waits, count), false, timeout, true);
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
