// The overlapped file object: open/close with their trace lines, chunked I/O, cancel, results.
#include "linkhost/serial/FileObject.h"

#include <algorithm>
#include <cstdint>

#include "kova/io/overlapped.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

constexpr char kSource[] = "fileobject";

// Trace lines show the descriptor where the system's lines show a handle.
void* shown(int descriptor) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor));
}

// An invalid handle used while no file is open, so StartChunk always has a handle reference to
// pass to the I/O calls.
const kova::io::IoHandle& closedHandle() {
    static const kova::io::IoHandle closed;
    return closed;
}

}  // namespace

// Close takes m_lock, so destruction waits for any Open or Close already under way.
CFileObject::~CFileObject() {
    Close();
}

// Returns a shared copy taken under m_handleGuard, so callers use the handle without holding that
// guard while Close swaps it out.
std::shared_ptr<kova::io::IoHandle> CFileObject::Handle() const {
    std::lock_guard guard(m_handleGuard);
    return m_handle;
}

bool CFileObject::IsOpen() {
    const auto handle = Handle();
    return handle && handle->valid();
}

ErrorCode CFileObject::Open(const char* name, std::uint32_t access, std::uint32_t share,
                            bool overlapped, bool traceFailure) {
    CAutoLock lock(m_lock);
    // A null name gives kFileNotFound, and an object already open succeeds without reopening.
    if (name == nullptr) return err::kFileNotFound;
    if (IsOpen()) return err::kSuccess;
    const std::uint32_t flags = overlapped
                                    ? kova::io::kFileFlagOverlapped | kova::io::kFileAttributeNormal
                                    : kova::io::kFileAttributeNormal;
    kova::io::IoHandle handle =
        kova::io::createFile(name, access, share, kova::io::kOpenExisting, flags);
    if (!handle.valid()) {
        // lastError is read straight after the failed create, before tracing runs.
        const ErrorCode code = kova::lastError();
        if (traceFailure)
            TraceError("open: CreateFile(%s) error - %d\n", name, static_cast<int>(code));
        return code;
    }
    const int descriptor = handle.descriptor();
    // For as long as this handle lives, m_overlapped decides whether StartChunk uses completion
    // routines or plain calls.
    m_overlapped = overlapped;
    {
        std::lock_guard guard(m_handleGuard);
        m_handle = std::make_shared<kova::io::IoHandle>(std::move(handle));
    }
    // The receive buffer is reset to one chunk only for handles opened with read access.
    if (access & kova::io::kGenericRead) m_receiveBuffer.Reset(m_chunkSize);
    TraceSystem("open: CreateFile(%s - %p) ok\n", name, shown(descriptor));
    return err::kSuccess;
}

// The handle is moved out under the guard, so Handle() then returns empty, and it is closed
// outside that guard. Closing an object that is not open does nothing and returns success.
ErrorCode CFileObject::Close() {
    CAutoLock lock(m_lock);
    std::shared_ptr<kova::io::IoHandle> handle;
    {
        std::lock_guard guard(m_handleGuard);
        handle = std::move(m_handle);
    }
    if (handle) {
        void* descriptor = shown(handle->descriptor());
        if (handle->close())
            TraceSystem("close: CloseHandle(%p) ok\r\n", descriptor);
        else
            TraceError("close: CloseHandle(%p) error - %d\r\n", descriptor,
                       static_cast<int>(kova::lastError()));
    }
    return err::kSuccess;
}

ErrorCode CFileObject::Flush() {
    return CallOnHandle(kSource, __LINE__, "FlushFileBuffers",
                        [](const kova::io::IoHandle& h) { return kova::io::flushFileBuffers(h); });
}

CCommunication::ErrorKind CFileObject::ClassifyError(ErrorCode code) const {
    // kInsufficientBufferRpc is classed as expected; every other code is left to the base class.
    if (code == err::kInsufficientBufferRpc) return ErrorKind::Expected;
    return CCommunication::ClassifyError(code);
}

ErrorCode CFileObject::StartWrite(CPacket* packet) {
    return StartChunk(packet, true);
}
ErrorCode CFileObject::StartRead(CPacket* packet) {
    return StartChunk(packet, false);
}

// With a callback on an overlapped handle: one chunk by ReadFileEx/WriteFileEx, finished by the
// completion routine. Otherwise ReadFile/WriteFile in a loop while chunks complete at once.
ErrorCode CFileObject::StartChunk(CPacket* packet, bool write) {
    SetLastError(err::kSuccess);
    // kWriteStep records the direction on the packet, to be read later by the completion path.
    if (write)
        packet->m_flags |= CPacket::kWriteStep;
    else
        packet->m_flags &= ~CPacket::kWriteStep;
    const auto held = Handle();
    const kova::io::IoHandle& handle = held ? *held : closedHandle();

    if (m_overlapped && packet->HasCallback()) {
        // Each start moves at most m_chunkSize bytes. With 10000 bytes remaining and a 4096-byte
        // chunk, 4096 are issued now.
        const std::uint32_t n = std::min(m_chunkSize, packet->Remaining());
        packet->AddRef();  // the completion routine's reference
        packet->m_chunkPending = true;
        auto routine = [this, packet](ErrorCode error, std::uint32_t bytes, kova::io::Overlapped*) {
            OnChunkComplete(packet, error, bytes);
            packet->Release();
        };
        const bool started = write
                                 ? kova::io::writeFileEx(handle, packet->ChunkPointer(), n,
                                                         &packet->m_overlapped, std::move(routine))
                                 : kova::io::readFileEx(handle, packet->ChunkPointer(), n,
                                                        &packet->m_overlapped, std::move(routine));
        if (started) return err::kIoPending;
        // When the start fails no routine will run. The pending mark and the routine's reference
        // are undone, and the packet is completed with the error.
        packet->m_chunkPending = false;
        const ErrorCode code = ReportError(kSource, __LINE__, write ? "WriteFileEx" : "ReadFileEx");
        packet->SetStatus(code);
        packet->SetEvent();
        packet->Release();
        return code;
    }

    // Without overlapped mode the calls get no Overlapped pointer.
    kova::io::Overlapped* overlapped = m_overlapped ? &packet->m_overlapped : nullptr;
    for (;;) {
        const std::uint32_t n = std::min(m_chunkSize, packet->Remaining());
        std::uint32_t done = 0;
        const bool ok =
            write ? kova::io::writeFile(handle, packet->ChunkPointer(), n, &done, overlapped)
                  : kova::io::readFile(handle, packet->ChunkPointer(), n, &done, overlapped);
        if (ok) {
            packet->m_transferred += done;
            // ChunkFinishes decides whether the packet is complete; if it is not, the loop issues
            // the next chunk at once.
            if (ChunkFinishes(packet, done)) {
                packet->SetStatus(err::kSuccess);
                packet->SetEvent();
                return err::kSuccess;
            }
            continue;  // a zero-byte write tries again
        }
        const ErrorCode code = ReportError(kSource, __LINE__, write ? "WriteFile" : "ReadFile");
        // An overlapped call still in progress leaves the packet marked pending and returns
        // kIoPending; nothing is completed here.
        if (code == err::kIoPending) {
            packet->m_chunkPending = true;
            return code;
        }
        packet->SetStatus(code);
        packet->SetEvent();
        return code;
    }
}

ErrorCode CFileObject::CancelIo() {
    return CallOnHandle(kSource, __LINE__, "CancelIo",
                        [](const kova::io::IoHandle& h) { return kova::io::cancelIo(h); });
}

ErrorCode CFileObject::GetOverlappedResult(CPacket* packet, std::uint32_t* bytes, bool wait,
                                           std::uint32_t) {
    // The unnamed last parameter is ignored. wait is passed through to decide whether to block
    // until the packet's operation ends.
    return CallOnHandle(kSource, __LINE__, "GetOverlappedResult", [&](const kova::io::IoHandle& h) {
        return kova::io::getOverlappedResult(h, &packet->m_overlapped, bytes, wait);
    });
}

}  // namespace linkhost
