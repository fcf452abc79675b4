// The socket's transfers: overlapped chunks with WSASend/WSARecv, the waits for readiness (on
// the selected events or with select), the traced synchronous transfers and the blocking single
// calls.
#include <algorithm>
#include <cstdio>

#include "kova/io/socket.h"
#include "linkhost/net/Socket.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace io = kova::io;

namespace {

constexpr char kSource[] = "SocketTransfer";
// Trace level used for every transfer dump.
constexpr std::uint32_t kInfoLevel = 3;

const io::IoHandle& ClosedSocket() {
    // A default, invalid handle used when the socket is closed, so the system call fails with its
    // own error instead of a null handle being dereferenced.
    static const io::IoHandle closed;
    return closed;
}

// "send - 10000" and every byte, as one information record.
void TraceTransfer(const char* format, const void* data, std::uint32_t length) {
    // The formatted header is cut to 63 characters, which the short fixed formats here never
    // reach.
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(length));
    TraceData(text, data, length, kInfoLevel);
}

int BitOf(long event) {
    // Index of the lowest set bit, used to find an event's error slot: for example, 0x10 gives 4.
    // event must not be 0.
    return __builtin_ctzl(static_cast<unsigned long>(event));
}

}  // namespace

ErrorCode CSocket::StartWrite(CPacket* packet) {
    // Both directions share StartChunk; the flag passed picks WSASend or WSARecv.
    return StartChunk(packet, true);
}
ErrorCode CSocket::StartRead(CPacket* packet) {
    return StartChunk(packet, false);
}

bool CSocket::CompletionFinishes(CPacket* packet, ErrorCode error, std::uint32_t bytes) {
    // Counts bytes into m_transferred only long enough to ask ChunkFinishes whether this
    // completion ends the transfer, then takes them back out. A failed completion never finishes.
    if (error != err::kSuccess) return false;
    packet->m_transferred += bytes;
    const bool finishes = ChunkFinishes(packet, bytes);
    packet->m_transferred -= bytes;
    return finishes;
}

// With a callback on an overlapped socket: one chunk, finished by the completion routine (which
// traces the whole transfer when it ends). Otherwise chunks in a loop while they complete at
// once, waiting for readiness when the socket would block.
ErrorCode CSocket::StartChunk(CPacket* packet, bool write) {
    // Clears the last error so a successful transfer leaves none behind.
    SetLastError(err::kSuccess);
    // kWriteStep on the packet records the direction of the current step.
    if (write)
        packet->m_flags |= CPacket::kWriteStep;
    else
        packet->m_flags &= ~CPacket::kWriteStep;
    const auto held = Handle();
    const io::IoHandle& socket = held ? *held : ClosedSocket();
    const char* name = write ? "WSASend" : "WSARecv";

    if (IsOverlapped() && packet->HasCallback()) {
        // For example, a chunk size of 65536 with 100000 bytes remaining sends a first chunk of
        // 65536.
        const io::WsaBuf buffer{std::min(m_chunkSize, packet->Remaining()), packet->ChunkPointer()};
        packet->AddRef();  // the completion routine's reference
        // Marks a chunk in flight until the completion routine or the failure path below clears
        // it.
        packet->m_chunkPending = true;
        auto routine = [this, packet, write](ErrorCode error, std::uint32_t bytes,
                                             io::Overlapped*) {
            if (CompletionFinishes(packet, error, bytes))
                TraceTransfer(write ? "send - %d\r\n" : "recv - %d\r\n", packet->m_workBuffer,
                              packet->m_transferred + bytes);
            OnChunkComplete(packet, error, bytes);
            packet->Release();
        };
        std::uint32_t flags = 0;
        const bool started = write ? io::wsaSend(socket, {&buffer, 1}, nullptr, 0,
                                                 &packet->m_overlapped, std::move(routine))
                                   : io::wsaRecv(socket, {&buffer, 1}, nullptr, &flags,
                                                 &packet->m_overlapped, std::move(routine));
        // Both an immediate start and a pending one return kIoPending; the rest is left to the
        // routine.
        if (started || kova::lastError() == err::kIoPending) return err::kIoPending;
        // The routine will not run, so the failure path sets the status, signals the packet's
        // event to wake any waiter, and drops the reference taken for the routine.
        packet->m_chunkPending = false;
        const ErrorCode code = Report(__LINE__, name);
        packet->SetStatus(code);
        packet->SetEvent();
        packet->Release();
        return code;
    }

    // In the loop, only an overlapped socket passes the packet's overlapped structure.
    io::Overlapped* overlapped = IsOverlapped() ? &packet->m_overlapped : nullptr;
    for (;;) {
        const io::WsaBuf buffer{std::min(m_chunkSize, packet->Remaining()), packet->ChunkPointer()};
        std::uint32_t done = 0;
        std::uint32_t flags = 0;
        const bool ok = write ? io::wsaSend(socket, {&buffer, 1}, &done, 0, overlapped)
                              : io::wsaRecv(socket, {&buffer, 1}, &done, &flags, overlapped);
        ErrorCode code = err::kSuccess;
        if (ok) {
            packet->m_transferred += done;
            // A receive of nothing is the peer's close.
            if (!write && done == 0) SetConnected(false);
            // ChunkFinishes decides whether the transfer is complete; otherwise the next chunk
            // starts at once.
            if (ChunkFinishes(packet, done)) break;
            continue;
        }
        code = kova::lastError();
        // A pending overlapped chunk without a callback returns with the packet's status and event
        // untouched.
        if (code == err::kIoPending) {
            packet->m_chunkPending = true;
            return code;
        }
        // Would-block waits for readiness without a time limit, and a successful wait retries the
        // same chunk. Other failures are reported, stored on the packet and signalled.
        if (code == err::kWsaEwouldblock)
            code = WaitReady(write ? io::kFdWrite : io::kFdRead, kInfinite);
        else
            code = Report(__LINE__, name);
        if (code == err::kSuccess) continue;
        packet->SetStatus(code);
        packet->SetEvent();
        return code;
    }
    // The trace covers the whole transfer from the start of the work buffer.
    TraceTransfer(write ? "send - %d\r\n" : "recv - %d\r\n", packet->m_workBuffer,
                  packet->m_transferred);
    packet->SetStatus(err::kSuccess);
    packet->SetEvent();
    return err::kSuccess;
}

ErrorCode CSocket::WaitReady(long event, std::uint32_t timeoutMs) {
    // Sockets with selected events must be waited on through their network event; otherwise select
    // is used.
    return SelectedEvents() ? WaitOnEvents(event, timeoutMs) : WaitWithSelect(event, timeoutMs);
}

ErrorCode CSocket::WaitOnEvents(long event, std::uint32_t timeoutMs) {
    if (!m_netEvent.valid()) return err::kWsaEinval;
    for (;;) {
        // An alertable wait, so completion routines run. Each such wake-up restarts the wait with
        // the full timeoutMs again.
        const std::uint32_t result = kova::sync::waitForSingle(m_netEvent, timeoutMs, true);
        if (result == kova::sync::kWaitIoCompletion) continue;
        if (result == kova::sync::kWaitTimeout) return err::kWsaEtimedout;
        if (result != kova::sync::kWaitObject0) return Report(__LINE__, "WSAWaitForMultipleEvents");
        const auto handle = Handle();
        if (!handle) return err::kWsaEnotsock;
        io::NetworkEvents record;
        if (!io::enumNetworkEvents(*handle, &m_netEvent, &record))
            return Report(__LINE__, "WSAEnumNetworkEvents");
        // A close takes precedence over the awaited event, and its error slot is returned.
        if (record.events & io::kFdClose) return record.errors[io::kFdCloseBit];
        // Returns the error stored for the event's bit, which is 0 when the event came without
        // error.
        if (record.events & event) return record.errors[BitOf(event)];
        // Another event woke the wait: the awaited one is still to come.
    }
}

ErrorCode CSocket::WaitWithSelect(long event, std::uint32_t timeoutMs) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    // Read and accept wait for readability; write and connect wait for writability. The exception
    // set is always watched.
    const bool reading = event == io::kFdRead || event == io::kFdAccept;
    io::SelectEntry entry{handle.get(), reading, !reading, true};
    const int count = io::selectSockets({&entry, 1}, timeoutMs);
    if (count < 0) return Report(__LINE__, "select");
    if (count == 0) return err::kWsaEtimedout;
    // An exception while reading or connected means a reset. Otherwise it is a failed connect,
    // reported as refused.
    if (entry.exceptReady) {
        if (reading || IsConnected()) return err::kWsaEconnreset;
        return err::kWsaEconnrefused;
    }
    return err::kSuccess;
}

namespace {

// The outcome of one blocking call: the count, 0 for the peer's close, -1 for a failure.
template <class Call>
int Blocking(CSocket& self, const char* traceFormat, const char* closedText, const char* name,
             long event, const void* bytes, Call call, ErrorCode (*report)(CSocket&, const char*),
             ErrorCode (*wait)(CSocket&, long)) {
    for (;;) {
        const auto handle = self.Handle();
        // The handle is fetched again on each pass, so a socket closed during a wait makes the
        // retry fail through ClosedSocket.
        const int count = call(handle ? *handle : ClosedSocket());
        if (count > 0) {
            TraceTransfer(traceFormat, bytes, static_cast<std::uint32_t>(count));
            return count;
        }
        if (count == 0) {
            TraceSystem("%s", closedText);
            return 0;
        }
        // A failure returns 0 as well, with the code left as the last error, so the last error
        // tells a failure apart from the peer's close.
        const ErrorCode code = report(self, name);
        // Would-block waits for the call's event without a time limit and retries; a failed wait
        // ends the call.
        if (code == err::kWsaEwouldblock && wait(self, event) == err::kSuccess) continue;
        self.SetLastError(code);
        return 0;
    }
}

}  // namespace

// The blocking calls share Blocking(); these give it the socket's protected reporting and waits.
struct CSocket::BlockingAccess {
    // Gives Blocking access to the protected Report and WaitReady.
    static ErrorCode Report(CSocket& s, const char* name) { return s.Report(__LINE__, name); }
    static ErrorCode Wait(CSocket& s, long event) { return s.WaitReady(event, kInfinite); }
};

int CSocket::Receive(void* buffer, int length, int flags) {
    // The lambda captures the arguments by reference; Blocking calls it synchronously within this
    // call.
    return Blocking(
        *this, "Receive - %d\r\n", "Receive - socket close\r\n", "recv", io::kFdRead, buffer,
        [&](const io::IoHandle& s) { return io::recvSocket(s, buffer, length, flags); },
        BlockingAccess::Report, BlockingAccess::Wait);
}

int CSocket::Send(const void* data, int length, int flags) {
    return Blocking(
        *this, "Send - %d\r\n", "Send - socket close\r\n", "send", io::kFdWrite, data,
        [&](const io::IoHandle& s) { return io::sendSocket(s, data, length, flags); },
        BlockingAccess::Report, BlockingAccess::Wait);
}

int CSocket::ReceiveFrom(void* buffer, int length, sockaddr* from, socklen_t* fromLength,
                         int flags) {
    // from and fromLength are filled by the system call on each successful receive.
    return Blocking(
        *this, "recvfrom - %d\r\n", "recvfrom - socket close\r\n", "recvfrom", io::kFdRead, buffer,
        [&](const io::IoHandle& s) {
            return io::recvFrom(s, buffer, length, flags, from, fromLength);
        },
        BlockingAccess::Report, BlockingAccess::Wait);
}

int CSocket::SendTo(const void* data, int length, const sockaddr* to, socklen_t toLength,
                    int flags) {
    // Each retry after a would-block sends the same data to the same address again.
    return Blocking(
        *this, "sendto - %d\r\n", "sendto - socket close\r\n", "sendto", io::kFdWrite, data,
        [&](const io::IoHandle& s) { return io::sendTo(s, data, length, flags, to, toLength); },
        BlockingAccess::Report, BlockingAccess::Wait);
}

}  // namespace linkhost
