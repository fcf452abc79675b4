// A session's transfers as its clients start them: the receive kept running on every socket,
// the send with its time-out, and the take from the data queue.
#include <cstring>

#include "NetLog.h"
#include "OTcpSession.h"

namespace wirelane {

namespace {

constexpr std::uint32_t kClearEmptyWaitMs = 2000;

// Starts the overlapped receive of `request` into its buffer. 0, or the Winsock code.
kova::ErrorCode postRecv(IoRequest* request) {
    auto& t = request->transfer;
    t.buffer = {kRecvBufferSize, t.bytes.data()};
    request->clear();
    std::uint32_t flags = 0;
    if (kova::io::wsaRecv(t.socket->handle, {&t.buffer, 1}, nullptr, &flags, request) ||
        kova::lastError() == kova::err::kIoPending)
        return 0;
    return kova::lastError();
}

}  // namespace

bool OTcpSession::bLaunchRecv(const SocketRef& socket) {
    auto request = std::make_unique<IoRequest>(kOpRecv, shared_from_this());
    request->transfer.socket = socket;
    request->transfer.bytes.assign(kRecvBufferSize, 0);
    const kova::ErrorCode code = postRecv(request.get());
    if (code != 0) {
        netLog("[Wirelane] OTcpSession::bLaunchRecv: WSARecv return failure:0x%x", code);
        return false;
    }
    request.release();  // the worker has it now
    return true;
}

bool OTcpSession::repostRecv(std::unique_ptr<IoRequest> request) {
    std::memset(request->transfer.bytes.data(), 0, request->transfer.bytes.size());
    const kova::ErrorCode code = postRecv(request.get());
    if (code == 0) {
        request.release();
        return true;
    }
    netLog("[Wirelane] vWorkThread: WsaRecv return error:0x%x, closing socket:%lu.", code,
           request->transfer.socket->number);
    bCloseSocket(request->transfer.socket);
    return false;
}

int OTcpSession::iSend(unsigned long socketNumber, const char* data, int length,
                       unsigned long timeoutMs, int clear) {
    if (!data || length > kWirelaneBlockSize || length <= 0) {
        netLog("[Wirelane] OTcpSession::iSend: Parameter error.");
        return 1;
    }
    SocketRef target;
    {
        std::lock_guard guard(m_listLock);
        if (m_sockets.empty()) {
            netLog("[Wirelane] OTcpSession::iSend: No valid socket to send data.");
            return 1;
        }
        // A server session sends on the accepted connection the client names, never on its
        // listening socket; a client session on its one connection.
        target = m_descriptor.iSessionType == WL_SERVER_SESSION ? findLocked(socketNumber)
                                                                : m_sockets.front();
        if (!target ||
            (m_descriptor.iSessionType == WL_SERVER_SESSION && target == m_sockets.front())) {
            netLog("[Wirelane] OTcpSession::iSend: No connection with socket %lu.", socketNumber);
            return 1;
        }
    }
    if (clear) {
        if (m_queue.count() > 0)
            netLog("[Wirelane] OTcpSession::iSend: some received data been removed!!!");
        m_queue.bEmpty(kClearEmptyWaitMs);
    }
    auto request = std::make_unique<IoRequest>(kOpSend, shared_from_this());
    auto& t = request->transfer;
    t.socket = target;
    t.bytes.assign(data, data + length);
    t.buffer = {static_cast<std::uint32_t>(length), t.bytes.data()};
    t.requested = static_cast<std::uint32_t>(length);
    t.done = kova::sync::Semaphore::create(0, 0x7FFFFFFF);
    const kova::sync::Semaphore done = t.done;
    // From here the request belongs to the worker, unless the send fails to start.
    IoRequest* posted = request.release();
    if (kova::io::wsaSend(target->handle, {&posted->transfer.buffer, 1}, nullptr, 0, posted))
        return 0;
    const kova::ErrorCode code = kova::lastError();
    if (code == kova::err::kIoPending) {
        const auto timeout = timeoutMs >= kova::sync::kInfinite
                                 ? kova::sync::kInfinite
                                 : static_cast<std::uint32_t>(timeoutMs);
        if (kova::sync::waitForSingle(done, timeout) == kova::sync::kWaitObject0) return 0;
        netLog("[Wirelane] OTcpSession::iSend: send is returning FAIL because timeout, socket:%lu.",
               target->number);
        return 1;
    }
    netLog("[Wirelane] OTcpSession::iSend: WSASend return failure:0x%x, socket:%lu.", code,
           target->number);
    delete posted;
    return 1;
}

int OTcpSession::iRecv(unsigned long* socket, char* buffer, int capacity, int* length,
                       unsigned long timeoutMs) {
    if (!buffer || !length || !socket || capacity < 0) {
        netLog("[Wirelane] OTcpSession::iRecv: Parameter error.");
        return 1;
    }
    const auto timeout = timeoutMs >= kova::sync::kInfinite ? kova::sync::kInfinite
                                                            : static_cast<std::uint32_t>(timeoutMs);
    DataBlock block;
    std::size_t needed = 0;
    switch (m_queue.take(&block, timeout, static_cast<std::size_t>(capacity), &needed)) {
        case ODataQueue::Take::Nothing:
            return 1;
        case ODataQueue::Take::TooLarge:
            netLog(
                "[Wirelane] OTcpSession::iRecv: the block of %zu bytes does not fit the buffer "
                "of %d bytes; it stays queued.",
                needed, capacity);
            *length = static_cast<int>(needed);
            return 1;
        case ODataQueue::Take::Taken:
            break;
    }
    std::memcpy(buffer, block.bytes.data(), block.bytes.size());
    *length = static_cast<int>(block.bytes.size());
    *socket = block.socket;
    return 0;
}

}  // namespace wirelane
