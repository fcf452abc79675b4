// What the worker does with a session's completed send, receive and accept.
#include <cstring>

#include "NetLog.h"
#include "OTcpSession.h"

namespace wirelane {

namespace {

constexpr std::uint32_t kAppendWaitMs = 1000;

}  // namespace

void OTcpSession::onSendDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                             kova::ErrorCode status) {
    auto& t = request->transfer;
    if (!bSendCompleted(t, bytes, status)) return;
    if (!t.done)
        netLog("[Wirelane] vWorkThread: Send semaphore is NULL!!!");
    else
        t.done->post();
}

bool OTcpSession::bSendCompleted(const TransferContext& t, std::uint32_t bytes,
                                 kova::ErrorCode status) {
    netLog("[Wirelane] ****vWorkThread:[Send Data:%04u]****", bytes);
    if (status == 0 && bytes > 0) {
        if (bytes >= t.requested) return true;
        netLog("[Wirelane] vWorkThread: Request send bytes:%u.", t.requested);
        return false;
    }
    netLog("[Wirelane] vWorkThread: Peer closed.error:%u.", status);
    bCloseSocket(t.socket);
    return false;
}

void OTcpSession::onRecvDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                             kova::ErrorCode status) {
    receiveDone(std::move(request), bytes, status, nullptr);
}

void OTcpSession::receiveDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                              kova::ErrorCode status, DirectBlock* direct) {
    // A reposted receive whose bytes are there already completes at once, in this thread.
    do {
        if (!bQueueReceived(*request, bytes, status, direct)) return;
        status = 0;
    } while (repostRecv(request, &bytes));
}

bool OTcpSession::bQueueReceived(const IoRequest& request, std::uint32_t bytes,
                                 kova::ErrorCode status, DirectBlock* direct) {
    const SocketRef& socket = request.transfer.socket;
    if (status != 0 || bytes == 0) {
        netLog("[Wirelane] vWorkThread: Recv return 0.The LastError:%u, socket is %lu.", status,
               socket->number);
        bCloseSocket(socket);
        return false;
    }
    netLog("[Wirelane] !!!!vWorkThread:[Recv Data:%04u]!!!!", bytes);
    {
        // Data that raced the socket's close belongs to nobody any more.
        std::lock_guard guard(m_listLock);
        if (!holdsLocked(*socket)) return false;
    }
    const char* data = request.transfer.bytes.data();
    // With nothing queued this block is the oldest: taking it from the queue at once would
    // give the same. A block queued from this connection earlier was queued before this
    // receive started, so it shows here.
    if (direct && !direct->filled && bytes <= direct->capacity && m_queue.bLooksEmpty()) {
        std::memcpy(direct->buffer, data, bytes);
        direct->filled = true;
        direct->socket = socket->number;
        direct->length = bytes;
        return true;
    }
    if (!m_queue.bAppend({socket->number, std::vector<char>(data, data + bytes)}, kAppendWaitMs))
        netLog("[Wirelane] vWorkThread: data queue busy, %u bytes from socket %lu dropped.", bytes,
               socket->number);
    return true;
}

void OTcpSession::onAcceptDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                               kova::ErrorCode status) {
    if (bytes) netLog("[Wirelane] vWorkThread: Process ACCEPT_POST, Recv bytes %u.", bytes);
    if (!request->accept) {
        netLog(
            "[Wirelane] dwWorkThread: Previous AcceptEx returned by NULL, often due to closing "
            "server.");
        return;
    }
    std::lock_guard guard(m_listLock);
    // A request the session no longer waits for ends here: the server was closed.
    if (m_pendingAccept != request.get() || !m_open) return;
    m_pendingAccept = nullptr;
    AcceptContext& a = *request->accept;
    const SocketRef listener = a.listener;
    std::uint32_t seconds = 0;
    socklen_t length = sizeof seconds;
    if (status == 0 && !kova::io::getSockOpt(a.accepted->handle, SOL_SOCKET,
                                             kova::io::kSoConnectTime, &seconds, &length))
        return;
    if (status != 0) {
        // A connection that ended before it was taken: keep listening for the next one.
        netLog("[Wirelane] vWorkThread: ACCEPT_POST failed, error:%u; accepting again.", status);
    } else {
        socklen_t localLength = 0;
        socklen_t remoteLength = 0;
        kova::io::getAcceptExSockaddrs(a.buffer, 0, kAcceptAddressSize, kAcceptAddressSize,
                                       &a.local, &localLength, &a.remote, &remoteLength);
        const int listenerFd = listener->handle.descriptor();
        if (!kova::io::setSockOpt(a.accepted->handle, SOL_SOCKET, kova::io::kSoUpdateAcceptContext,
                                  &listenerFd, sizeof listenerFd))
            netLog(
                "[Wirelane] vWorkThread: ACCEPT_POST setsockopt to SO_UPDATE_ACCEPT_CONTEXT "
                "fail, eror:%u.",
                kova::lastError());
        bAddAcceptedSocket(a.accepted);
    }
    const kova::ErrorCode code = postAccept(std::move(request), listener);
    if (code != 0) {
        netLog("[Wirelane] vWorkThread: AcceptEx return failed:0x%x.", code);
        closeLocked();
    }
}

}  // namespace wirelane
