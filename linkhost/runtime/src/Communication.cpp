// The I/O object base: chunked packets, waits with time-out and cancel, synchronous and stream
// calls, asynchronous packets, error sorting.
#include "linkhost/runtime/Communication.h"

#include <algorithm>
#include <cstring>

#include "kova/fault/guard.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

CCommunication::CCommunication() : m_receiveBuffer(0, true), m_lock(false) {}

CCommunication::~CCommunication() {
    ReleaseAsyncPackets();
}

std::int32_t CCommunication::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Reaching 0 closes the object; it does not delete it. The acq_rel ordering lets the thread that
// closes see what other threads did before their own Release.
std::int32_t CCommunication::Release() {
    const std::int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) Close();
    return count;
}

bool CCommunication::Lock(std::uint32_t timeoutMs) {
    return m_lock.Lock(timeoutMs);
}
bool CCommunication::Unlock() {
    return m_lock.Unlock();
}

// A chunk ends the packet when all bytes are through, or when a read chunk brought nothing. For a
// kPartial packet it also ends it when the chunk brought at least one byte but less than a full
// chunk. Example with m_chunkSize 64 and a partial read of 200: a chunk of 64 carries on, while a
// chunk of 10 finishes the packet with what it has.
bool CCommunication::ChunkFinishes(const CPacket* packet, std::uint32_t bytes) const {
    if (packet->m_transferred >= packet->m_length) return true;
    // A read chunk that brings nothing (the line's read time-out passed) ends the request with
    // what it has; otherwise such a read would start again for ever.
    if (!packet->IsWriteStep() && bytes == 0) return true;
    return (packet->m_flags & CPacket::kPartial) && bytes >= 1 && bytes < m_chunkSize;
}

// Adds the chunk's bytes, and while the packet is unfinished starts the next chunk of the same
// kind. It returns quietly only when that start is pending. Any other outcome becomes both the
// last error and the packet's status, and the callback runs: an error, a finished packet, or a
// start that failed or completed at once.
void CCommunication::OnChunkComplete(CPacket* packet, ErrorCode error, std::uint32_t bytes) {
    packet->m_chunkPending = false;
    packet->m_transferred += bytes;
    ErrorCode status = error;
    if (error == err::kSuccess && !ChunkFinishes(packet, bytes)) {
        status = packet->IsWriteStep() ? StartWrite(packet) : StartRead(packet);
        if (status == err::kIoPending) return;
    }
    SetLastError(status);
    packet->SetStatus(status);
    packet->CallCallback(this);
}

// After a successful cancel, a chunk still in flight is waited for without limit, so it has ended
// before this returns. Otherwise the packet's event is set so that waiters on it wake.
ErrorCode CCommunication::CancelPacket(CPacket* packet) {
    const ErrorCode result = CancelIo();
    if (result == err::kSuccess && packet->m_chunkPending) {
        AlertableWait(packet->m_overlapped.event, kInfinite);
        packet->m_chunkPending = false;
    } else {
        packet->SetEvent();
    }
    return result;
}

// Waits alertably on the packet's event until its status leaves kIoPending, driving the chunks
// itself. Each signal collects the chunk's byte count and either finishes the packet or starts the
// next chunk. Returns the packet's final status.
ErrorCode CCommunication::WaitPacket(CPacket* packet, std::uint32_t timeoutMs,
                                     const CancelFlag* cancel) {
    while (packet->Status() == err::kIoPending) {
        const std::uint32_t result =
            kova::sync::waitForSingle(packet->m_overlapped.event, timeoutMs, true);
        // An APC may already have finished the packet. If not, a set cancel flag aborts it;
        // without one the wait starts again with the full time-out.
        if (result == kova::sync::kWaitIoCompletion) {
            if (packet->Status() != err::kIoPending) break;
            if (cancel && cancel->load(std::memory_order_acquire) != 0) {
                CancelPacket(packet);
                packet->SetStatus(err::kOperationAborted);
                break;
            }
            continue;
        }
        if (result == kova::sync::kWaitObject0) {
            if (packet->Status() != err::kIoPending) break;
            std::uint32_t bytes = 0;
            // No wait is needed here because the signalled event means the chunk is done.
            const ErrorCode error = GetOverlappedResult(packet, &bytes, false, 0);
            packet->m_chunkPending = false;
            if (error != err::kSuccess) {
                packet->SetStatus(error);
                break;
            }
            packet->m_transferred += bytes;
            if (ChunkFinishes(packet, bytes)) {
                packet->SetStatus(err::kSuccess);
                break;
            }
            const ErrorCode next = packet->IsWriteStep() ? StartWrite(packet) : StartRead(packet);
            // A start that neither succeeded nor is pending ends the wait, and the status returned
            // is whatever the packet then holds.
            if (next != err::kIoPending && next != err::kSuccess) break;
            continue;
        }
        if (result == kova::sync::kWaitTimeout) {
            // Recorded before the cancel, because CancelPacket clears m_chunkPending once it has
            // waited the chunk out.
            const bool overlappedChunk = !packet->HasCallback() && packet->m_chunkPending;
            CancelPacket(packet);
            // A chunk that completed while the time-out was handled keeps its bytes.
            if (overlappedChunk && packet->m_overlapped.status() == err::kSuccess) {
                const std::uint32_t bytes = packet->m_overlapped.transferred();
                packet->m_transferred += bytes;
                if (bytes && ChunkFinishes(packet, bytes)) packet->SetStatus(err::kSuccess);
            }
            // Whatever has not finished by now reports kTimeout, including a packet that was only
            // partly through.
            if (packet->Status() != err::kSuccess) packet->SetStatus(err::kTimeout);
            break;
        }
        // Any other wait result: an abandoned wait reports access denied, and anything else
        // reports the platform's last error.
        packet->SetStatus(result == kova::sync::kWaitAbandoned0 ? err::kAccessDenied
                                                                : GetLastError());
        break;
    }
    return packet->Status();
}

// Write and Read call this before their stack packet is destroyed, so no chunk is still using it.
// With a callback it keeps waiting alertably until m_chunkPending is cleared (OnChunkComplete does
// that); without one a single wait on the event is enough.
void CCommunication::Drain(CPacket& packet) {
    if (!packet.m_chunkPending) return;
    CancelIo();
    if (packet.HasCallback()) {
        while (packet.m_chunkPending)
            kova::sync::waitForSingle(packet.m_overlapped.event, kInfinite, true);
    } else {
        AlertableWait(packet.m_overlapped.event, kInfinite);
        packet.m_chunkPending = false;
    }
}

// Synchronous write through a packet on the stack. The kind bits of flags are replaced by kWrite,
// and *written is filled only on success.
ErrorCode CCommunication::Write(const void* buffer, std::uint32_t length, std::uint32_t* written,
                                std::uint32_t timeoutMs, std::uint32_t flags) {
    if (written) *written = 0;
    CPacket packet;
    ErrorCode result = packet.InitPacket(nullptr, CPacket::kWrite | (flags & ~CPacket::kKindMask),
                                         const_cast<void*>(buffer), length, timeoutMs, 0, true);
    if (result != err::kSuccess) return result;
    packet.m_owner = this;
    packet.SetCallback(&CPacket::DefaultCallback, this);
    result = StartWrite(&packet);
    // A start that completed at once skips the wait.
    if (result == err::kIoPending) result = WaitPacket(&packet, timeoutMs, nullptr);
    Drain(packet);
    if (written && result == err::kSuccess) *written = packet.m_transferred;
    return result;
}

ErrorCode CCommunication::Read(void* buffer, std::uint32_t length, std::uint32_t* read,
                               std::uint32_t timeoutMs, std::uint32_t flags,
                               const CancelFlag* cancel) {
    if (read) *read = 0;
    CPacket packet;
    ErrorCode result = packet.InitPacket(nullptr, CPacket::kRead | (flags & ~CPacket::kKindMask),
                                         buffer, length, timeoutMs, 0, true);
    if (result != err::kSuccess) return result;
    packet.m_owner = this;
    packet.SetCallback(&CPacket::DefaultCallback, this);
    result = StartRead(&packet);
    if (result == err::kIoPending) result = WaitPacket(&packet, timeoutMs, cancel);
    Drain(packet);
    // A successful read that brought nothing into a non-empty buffer counts as a time-out. This is
    // the case ChunkFinishes ends when the line's read time-out passes with no byte.
    if (result == err::kSuccess && packet.m_transferred == 0 && length != 0) result = err::kTimeout;
    if (read && result == err::kSuccess) *read = packet.m_transferred;
    return result;
}

// Silent codes are never reported, Expected ones are only traced, and any code not listed is
// Fatal, which makes ReportError close the object.
CCommunication::ErrorKind CCommunication::ClassifyError(ErrorCode code) const {
    switch (code) {
        case err::kSuccess:
        case err::kIoPending:
            return ErrorKind::Silent;
        case err::kNotEnoughMemory:
        case err::kOperationAborted:
        case err::kIoIncomplete:
        case err::kTimeout:
            return ErrorKind::Expected;
        default:
            return ErrorKind::Fatal;
    }
}

ErrorCode CCommunication::ReportError(const char* sourceFile, int line, const char* callName) {
    const ErrorCode code = GetLastError();
    const ErrorKind kind = ClassifyError(code);
    if (kind == ErrorKind::Silent) return code;
    if (kind == ErrorKind::Fatal) Close();
    TraceReport(sourceFile, line, "%s error - %d\n", callName, static_cast<int>(code));
    // The code is set again after Close and the trace, so the caller's next GetLastError still
    // gives this code.
    SetLastError(code);
    return code;
}

// A zero length succeeds with nothing written, but only after the buffer and open checks.
ErrorCode CCommunication::StreamWrite(const void* buffer, std::uint32_t length,
                                      std::uint32_t* written, std::uint32_t timeoutMs,
                                      std::uint32_t flags) {
    if (written) *written = 0;
    if (buffer == nullptr) return err::kInvalidParameter;
    if (!IsOpen()) return err::kInvalidHandle;
    if (length == 0) return err::kSuccess;
    return Write(buffer, length, written, timeoutMs, flags);
}

// Without an asynchronous read, the bytes already waiting are taken first with a zero time-out,
// then reads with the time-out loop until length is reached. With m_asyncRead set, bytes come from
// m_receiveBuffer instead. kPartial returns after the first read that brings anything. Example
// with length 100 and 30 available: partial returns 30; otherwise it reads on for the other 70. If
// a later read brings nothing it returns 30 with success, or that read's error when nothing was
// got at all.
ErrorCode CCommunication::StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                                     std::uint32_t timeoutMs, std::uint32_t flags,
                                     const CancelFlag* cancel) {
    if (read == nullptr || buffer == nullptr) return err::kInvalidParameter;
    *read = 0;
    if (!IsOpen()) return err::kInvalidHandle;
    if (length == 0) return err::kSuccess;
    auto* out = static_cast<unsigned char*>(buffer);
    const bool partial = flags & CPacket::kPartial;
    std::uint32_t total = 0;
    if (m_asyncRead == nullptr) {
        const std::int32_t available = BytesAvailable();
        // A negative count means the query failed, and the last error becomes the result.
        if (available < 0) return GetLastError();
        if (available > 0) {
            std::uint32_t got = 0;
            // Capped at length so the buffer is never overrun; the result code is ignored and only
            // the bytes got count.
            Read(out, std::min(static_cast<std::uint32_t>(available), length), &got, 0, flags,
                 cancel);
            total += got;
            if (total == length || (partial && total)) {
                *read = total;
                return err::kSuccess;
            }
        }
        while (total < length) {
            std::uint32_t got = 0;
            const ErrorCode result =
                Read(out + total, length - total, &got, timeoutMs, flags, cancel);
            if (got == 0) {
                *read = total;
                return total ? err::kSuccess : result;
            }
            total += got;
            if (partial) break;
        }
    } else {
        while (total < length) {
            const std::uint32_t got =
                m_receiveBuffer.Read(out + total, length - total, timeoutMs, cancel);
            if (got == 0) {
                *read = total;
                // When nothing arrived within the time-out, what was gathered so far is success
                // and nothing at all is kTimeout.
                return total ? err::kSuccess : err::kTimeout;
            }
            total += got;
            if (partial) break;
        }
    }
    *read = total;
    return err::kSuccess;
}

ErrorCode CCommunication::ClearReceiveBuffer() {
    m_receiveBuffer.Clear();
    return err::kSuccess;
}

// Only one asynchronous write is kept, so a previous packet is released, not waited for, before a
// new one is made. The data is copied into the packet's own trailing buffer, so the caller's
// buffer is not used after the copy. A guarded copy that falls short of length fails with
// kInvalidParameter.
ErrorCode CCommunication::StartAsyncWrite(const void* data, std::uint32_t length,
                                          PacketCallback callback, void* context,
                                          std::uint32_t flags) {
    if (!IsOpen()) return err::kInvalidHandle;
    if (data == nullptr && length) return err::kInvalidParameter;
    if (m_asyncWrite) {
        m_asyncWrite->Release();
        m_asyncWrite = nullptr;
    }
    CPacket* packet = CPacket::NewPacket(length);
    if (packet == nullptr) return err::kNotEnoughMemory;
    if (kova::fault::copyGuarded(packet->TrailingBuffer(), data, length) != length) {
        packet->Release();
        return err::kInvalidParameter;
    }
    packet->InitPacket(nullptr, CPacket::kWrite | (flags & ~CPacket::kKindMask),
                       packet->TrailingBuffer(), length, CPacket::kNoTimeout, 0, true);
    packet->m_owner = this;
    packet->SetCallback(callback ? callback : &CPacket::DefaultCallback, context);
    m_asyncWrite = packet;
    const ErrorCode result = StartWrite(packet);
    // On an immediate failure the packet is dropped. On success or pending it stays in
    // m_asyncWrite until it is replaced or ReleaseAsyncPackets runs.
    if (result != err::kSuccess && result != err::kIoPending) {
        packet->Release();
        m_asyncWrite = nullptr;
    }
    return result;
}

ErrorCode CCommunication::StartAsyncRead(std::uint32_t length, PacketCallback callback,
                                         void* context, std::uint32_t flags) {
    if (!IsOpen()) return err::kInvalidHandle;
    // Rounds the length up to whole chunks, and 0 means one chunk: with m_chunkSize 64, 100
    // becomes 128 and 0 becomes 64. The sum is done in 64 bits so it cannot wrap before the check
    // against 0x7FFFFFFF.
    const std::uint64_t rounded =
        length == 0 ? m_chunkSize
                    : (std::uint64_t{length} + m_chunkSize - 1) / m_chunkSize * m_chunkSize;
    if (rounded > 0x7FFFFFFFu) return err::kInvalidParameter;
    const auto size = static_cast<std::uint32_t>(rounded);
    // The packet is made once and restarted; a different size needs a packet of its own.
    if (m_asyncRead && m_asyncRead->m_length != size) {
        m_asyncRead->Release();
        m_asyncRead = nullptr;
    }
    CPacket* packet = m_asyncRead;
    const std::uint32_t kind = CPacket::kRead | (flags & ~CPacket::kKindMask);
    if (packet == nullptr) {
        packet = CPacket::NewPacket(size);
        if (packet == nullptr) return err::kNotEnoughMemory;
        packet->InitPacket(nullptr, kind, packet->TrailingBuffer(), size, CPacket::kNoTimeout, 0,
                           true);
        m_asyncRead = packet;
    } else {
        // A reused packet keeps its buffer and size; only its flags are replaced before it is
        // restarted.
        packet->m_flags = kind;
        packet->RestartPacket();
    }
    packet->m_owner = this;
    packet->SetCallback(callback ? callback : &CPacket::DefaultCallback, context);
    // The buffer is zeroed before every start, the reused packet's too.
    std::memset(packet->TrailingBuffer(), 0, size);
    const ErrorCode result = StartRead(packet);
    if (result != err::kSuccess && result != err::kIoPending) {
        packet->Release();
        m_asyncRead = nullptr;
    }
    return result;
}

// Called by the destructor. Clearing both slots makes the next asynchronous start build new
// packets.
void CCommunication::ReleaseAsyncPackets() {
    if (m_asyncRead) m_asyncRead->Release();
    if (m_asyncWrite) m_asyncWrite->Release();
    m_asyncRead = m_asyncWrite = nullptr;
}

}  // namespace linkhost
