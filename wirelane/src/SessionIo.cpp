// A session's transfers as its clients start them: the receive kept running on every socket,
// the send with its time-out, and the take from the data queue.
#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "NetLog.h"
#include "OIOCP.h"
#include "OTcpSession.h"

namespace wirelane {

namespace {

constexpr std::uint32_t kClearEmptyWaitMs = 2000;

// What starting a receive came to: a Winsock code, or 0 with whether it completed at once
// (then with the bytes that came; its completion is the starter's, no packet follows).
struct RecvStart {
    kova::ErrorCode code = 0;
    bool atOnce = false;
    std::uint32_t bytes = 0;
};

// Starts the overlapped receive of `request` into its buffer.
RecvStart postRecv(IoRequest* request) {
    auto& t = request->transfer;
    t.buffer = {kRecvBufferSize, t.bytes.data()};
    request->clear();
    std::uint32_t flags = 0;
    std::uint32_t bytes = 0;
    if (kova::io::wsaRecv(t.socket->handle, {&t.buffer, 1}, &bytes, &flags, request))
        return {0, true, bytes};
    const kova::ErrorCode code = kova::lastError();
    return {code == kova::err::kIoPending ? 0 : code, false, 0};
}

}  // namespace

bool OTcpSession::bLaunchRecv(const SocketRef& socket) {
    auto request = std::make_unique<IoRequest>(kOpRecv, shared_from_this());
    request->transfer.socket = socket;
    request->transfer.bytes.assign(kRecvBufferSize, 0);
    const RecvStart started = postRecv(request.get());
    if (started.code != 0) {
        netLog("[Wirelane] OTcpSession::bLaunchRecv: WSARecv return failure:0x%x", started.code);
        return false;
    }
    if (!started.atOnce) {
        request.release();  // the worker has it now
        return true;
    }
    // Bytes that came before the first receive: the caller holds the list lock, which their
    // handler takes, so the worker handles them as any other completion.
    OIOCP* port = OIOCP::process();
    if (!port || !port->bPostCompletion(started.bytes, request.get())) return false;
    request.release();
    return true;
}

bool OTcpSession::repostRecv(std::unique_ptr<IoRequest>& request, std::uint32_t* bytes) {
    // The buffer is not cleared: only the bytes a receive reports are ever read from it.
    const RecvStart started = postRecv(request.get());
    if (started.code == 0 && started.atOnce) {
        *bytes = started.bytes;
        return true;
    }
    if (started.code == 0) {
        request.release();
        return false;
    }
    netLog("[Wirelane] vWorkThread: WsaRecv return error:0x%x, closing socket:%lu.", started.code,
           request->transfer.socket->number);
    bCloseSocket(request->transfer.socket);
    return false;
}

void OTcpSession::receiveWhatArrived(DirectBlock* direct) {
    // The usual session has one connection: no allocation for it.
    constexpr std::size_t kInline = 4;
    SocketRef inlineSockets[kInline];
    std::vector<SocketRef> moreSockets;
    std::span<SocketRef> sockets;
    {
        std::lock_guard guard(m_listLock);
        // A server's listener receives nothing.
        const std::size_t first = m_descriptor.iSessionType == WL_SERVER_SESSION ? 1 : 0;
        const std::size_t count = m_sockets.size() > first ? m_sockets.size() - first : 0;
        const auto from = m_sockets.begin() + static_cast<std::ptrdiff_t>(first);
        if (count <= kInline) {
            std::copy(from, m_sockets.end(), inlineSockets);
            sockets = {inlineSockets, count};
        } else {
            moreSockets.assign(from, m_sockets.end());
            sockets = moreSockets;
        }
    }
    for (const auto& socket : sockets) {
        kova::io::Overlapped* record = nullptr;
        std::uint32_t bytes = 0;
        if (!kova::io::completeReceiveNow(socket->handle, &record, &bytes)) continue;
        try {
            receiveDone(std::unique_ptr<IoRequest>(static_cast<IoRequest*>(record)), bytes, 0,
                        direct);
        } catch (const std::exception& e) {
            netLog("[Wirelane] OTcpSession::iRecv: completion dropped: %s.", e.what());
        }
    }
}

int OTcpSession::iSend(unsigned long socketNumber, const char* data, int length,
                       unsigned long timeoutMs, int clear) {
    if (!data || length > kWirelaneBlockSize || length <= 0) {
        netLog("[Wirelane] OTcpSession::iSend: Parameter error.");
        return 1;
    }
    SocketRef target;
    std::unique_ptr<IoRequest> request;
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
        request = sendRequestLocked(target);
    }
    if (clear) {
        if (m_queue.count() > 0)
            netLog("[Wirelane] OTcpSession::iSend: some received data been removed!!!");
        m_queue.bEmpty(kClearEmptyWaitMs);
    }
    auto& t = request->transfer;
    t.bytes.assign(data, data + length);
    t.buffer = {static_cast<std::uint32_t>(length), t.bytes.data()};
    t.requested = static_cast<std::uint32_t>(length);
    std::shared_ptr<SendSignal> done = t.done;
    // From here the request belongs to the worker, unless the send fails to start.
    IoRequest* posted = request.release();
    std::uint32_t sent = 0;
    if (kova::io::wsaSend(target->handle, {&posted->transfer.buffer, 1}, &sent, 0, posted)) {
        // Taken by the socket at once: no packet follows, its completion is handled here and
        // nobody waits for the signal.
        std::unique_ptr<IoRequest> completed(posted);
        done.reset();
        if (bSendCompleted(completed->transfer, sent, 0)) keepSpare(std::move(completed));
        return 0;
    }
    const kova::ErrorCode code = kova::lastError();
    if (code == kova::err::kIoPending) {
        const auto timeout = timeoutMs >= kova::sync::kInfinite
                                 ? kova::sync::kInfinite
                                 : static_cast<std::uint32_t>(timeoutMs);
        if (done->waitFor(timeout)) return 0;
        netLog("[Wirelane] OTcpSession::iSend: send is returning FAIL because timeout, socket:%lu.",
               target->number);
        return 1;
    }
    netLog("[Wirelane] OTcpSession::iSend: WSASend return failure:0x%x, socket:%lu.", code,
           target->number);
    delete posted;
    return 1;
}

std::unique_ptr<IoRequest> OTcpSession::sendRequestLocked(const SocketRef& socket) {
    std::unique_ptr<IoRequest> request;
    if (!m_spareSends.empty()) {
        request = std::move(m_spareSends.back());
        m_spareSends.pop_back();
        request->clear();
        request->session = shared_from_this();
        request->transfer.done->rearm();
    } else {
        request = std::make_unique<IoRequest>(kOpSend, shared_from_this());
        request->transfer.bytes.reserve(kWirelaneBlockSize);
        request->transfer.done = std::make_shared<SendSignal>();
    }
    request->transfer.socket = socket;
    return request;
}

void OTcpSession::keepSpare(std::unique_ptr<IoRequest> request) {
    // Only a request whose signal nobody else holds: a timed-out sender's copy would see the
    // next send's post.
    constexpr std::size_t kMaxSpares = 4;
    request->session.reset();  // a spare must not keep its session alive
    request->transfer.socket.reset();
    if (request->transfer.done.use_count() != 1) return;
    std::lock_guard guard(m_listLock);
    if (m_spareSends.size() < kMaxSpares) m_spareSends.push_back(std::move(request));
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
    const auto size = static_cast<std::size_t>(capacity);
    // With nothing queued, bytes that have arrived are received in this thread, through the same
    // handler as the worker's, before the wait. They queue behind any block the worker appends
    // meanwhile, and one receive per connection keeps each connection's bytes in order; the
    // first block, found with nothing queued before it, comes straight to this caller.
    if (m_queue.bLooksEmpty()) {
        DirectBlock direct{buffer, size};
        receiveWhatArrived(&direct);
        if (direct.filled) {
            *length = static_cast<int>(direct.length);
            *socket = direct.socket;
            return 0;
        }
    }
    switch (m_queue.take(&block, timeout, size, &needed)) {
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
