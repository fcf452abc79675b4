// The completion port, the worker thread's loop and the library's load and unload.
#include "OIOCP.h"

#include <atomic>
#include <exception>

#include "NetLog.h"
#include "OTcpSession.h"

namespace wirelane {

namespace {

// The loaded instance, cleared first in the destructor so that socket associations attempted
// during unload fail.
std::atomic<OIOCP*> g_process{nullptr};
std::atomic<bool> g_workerRunning{false};

void dispatch(std::unique_ptr<IoRequest> request, std::uint32_t bytes, kova::ErrorCode status) {
    // The local reference keeps the session alive until its handler has returned, also when
    // the request was its last owner.
    const std::shared_ptr<OTcpSession> session = request->session;
    // Each handler receives ownership of the request; on an unknown operation it stays here and
    // the unique_ptr frees it on return.
    switch (request->operation) {
        case kOpSend:
            session->onSendDone(std::move(request), bytes, status);
            break;
        case kOpRecv:
            session->onRecvDone(std::move(request), bytes, status);
            break;
        case kOpAccept:
            session->onAcceptDone(std::move(request), bytes, status);
            break;
        default:
            netLog("[Wirelane] dwWorkThread: Unknown operation type.");
            break;
    }
}

}  // namespace

void vWorkThread(const kova::io::CompletionPort& port) {
    for (;;) {
        std::uint32_t bytes = 0;
        std::uintptr_t key = 0;
        kova::io::Overlapped* overlapped = nullptr;
        const bool ok = port.get(&bytes, &key, &overlapped, kova::sync::kInfinite);
        const kova::ErrorCode status = ok ? 0 : kova::lastError();
        // A failure with no request means the wait itself failed, so the worker ends; a failure
        // that carries a request is a failed I/O and is dispatched with its error status.
        if (!ok && !overlapped) {
            netLog(
                "[Wirelane] dwWorkThread: GetQueuedCompletionStatus on the IoPort failed, "
                "error %u.",
                status);
            return;
        }
        if (key == kKeyQuit) {
            netLog("[Wirelane] dwWorkThread: KEY_QUIT message received.");
            return;
        }
        if (!overlapped) {
            netLog("[Wirelane] dwWorkThread: NULL == l_psIoRequest.");
            continue;
        }
        try {
            // The overlapped pointer is the completed operation's request, so the cast recovers it
            // and the unique_ptr owns it from here on.
            dispatch(std::unique_ptr<IoRequest>(static_cast<IoRequest*>(overlapped)), bytes,
                     status);
        } catch (const std::exception& e) {
            // Out of memory for a block or a request: that completion is lost, the worker lives.
            netLog("[Wirelane] dwWorkThread: completion dropped: %s.", e.what());
        }
    }
}

OIOCP::OIOCP() : m_port(kova::io::CompletionPort::create(0)) {
    // Set before the thread starts, so workerRunning is already true when the constructor returns;
    // the thread clears it only after its loop has ended.
    g_workerRunning = true;
    m_worker = std::thread([port = m_port] {
        vWorkThread(port);
        g_workerRunning = false;
    });
    g_process = this;
}

OIOCP::~OIOCP() {
    g_process = nullptr;
    m_port.post(0, kKeyQuit, nullptr);
    if (m_worker.joinable()) m_worker.join();
    netLog("[Wirelane] OIOCP: worker thread ended.");
    // Completions that came after the quit key: their sessions are gone or going.
    std::uint32_t bytes = 0;
    std::uintptr_t key = 0;
    kova::io::Overlapped* overlapped = nullptr;
    // With a zero wait this drains what is already queued: a success, or a failure that still
    // carries a request, goes round again, and the loop ends once the port is empty; deleting a
    // null request does nothing.
    while (m_port.get(&bytes, &key, &overlapped, 0) || overlapped)
        delete static_cast<IoRequest*>(overlapped);
    m_port.close();
}

OIOCP* OIOCP::process() {
    return g_process.load();
}

bool OIOCP::workerRunning() const {
    return g_workerRunning.load();
}

bool OIOCP::bPostCompletion(std::uint32_t bytes, kova::io::Overlapped* overlapped) {
    // Key 0 and a successful post make the worker treat it like a system completion with status 0.
    if (m_port.post(bytes, kKeyIo, overlapped)) return true;
    netLog("[Wirelane] OIOCP::bPostCompletion: PostQueuedCompletionStatus failed:%x.",
           kova::lastError());
    return false;
}

bool OIOCP::bAssociateDevice(const kova::io::IoHandle& handle, std::uintptr_t key) {
    if (m_port.associate(handle, key)) return true;
    netLog("[Wirelane] OIOCP::bAssociateDevice: CreateIoCompletionPort failed:%x, handle:%d.",
           kova::lastError(), handle.descriptor());
    return false;
}

}  // namespace wirelane
