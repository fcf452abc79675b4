// The serial device's read requests: from the line while no worker has it, from the receive ring
// while one does, passing from one to the other only between reads (CLineTurn).
#include <algorithm>

#include "linkhost/serial/Serial.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
using request::CancelFlagOf;
using request::CancelStateOf;
using request::kNotCancelled;

namespace {

// What is left of `allowedMs` since `since` (infinite stays infinite).
std::uint32_t Left(std::uint32_t allowedMs, std::chrono::steady_clock::time_point since) {
    if (allowedMs == kInfinite) return kInfinite;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - since)
                           .count();
    return spent >= allowedMs ? 0 : allowedMs - static_cast<std::uint32_t>(spent);
}

bool Cancelled(const CPacket& request) {
    return CancelStateOf(request) != kNotCancelled;
}

}  // namespace

ErrorCode CSerial::DoRead(CPacket* request) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        bool yield = false;
        ErrorCode result;
        if (LineTurn().RequestEnter()) {
            result = ReadFromLine(request, start, &yield);
            LineTurn().RequestLeave();
        } else {
            result = ReadFromRing(request, start, &yield);
        }
        if (!yield) return result;
    }
}

ErrorCode CSerial::ReadFromLine(CPacket* request, Clock::time_point start, bool* yield) {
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
    for (;;) {
        const std::uint32_t slice = std::min(Left(request->m_timeout, start), kLineSliceMs);
        const ErrorCode result =
            ReadSome(&m_port, request->m_workBuffer, request->m_length, &request->m_transferred,
                     slice, CPacket::kPartial, CancelFlagOf(*request));
        // Once something came the read ran to the end of the answer.
        if (result != err::kTimeout) return result;
        if (Cancelled(*request) || Left(request->m_timeout, start) == 0) return result;
        if (LineTurn().WorkerWants()) {
            *yield = true;
            return result;
        }
    }
}

ErrorCode CSerial::ReadFromRing(CPacket* request, Clock::time_point start, bool* yield) {
    RingBuffer& ring = m_port.ReceiveBuffer();
    std::uint32_t total = 0;
    Clock::time_point quietSince = start;
    while (total < request->m_length) {
        const auto left = [&] {
            return total == 0 ? Left(request->m_timeout, start) : Left(m_interChunkMs, quietSince);
        };
        const std::uint32_t got =
            ring.Read(request->m_workBuffer + total, request->m_length - total,
                      std::min(left(), kLineSliceMs), CancelFlagOf(*request));
        if (got != 0) {
            total += got;
            quietSince = Clock::now();
            continue;
        }
        if (Cancelled(*request) || left() == 0) break;
        if (total == 0 && !LineTurn().WorkerWants()) {
            *yield = true;
            break;
        }
    }
    request->m_transferred = total;
    return total != 0 ? err::kSuccess : err::kTimeout;
}

}  // namespace linkhost
