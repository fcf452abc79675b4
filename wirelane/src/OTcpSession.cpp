// Opening and closing a session: the client's connect, the server's listen and first accept,
// and the socket list that both keep.
#include "OTcpSession.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Address.h"
#include "ConnectWait.h"
#include "NetLog.h"
#include "OIOCP.h"

namespace wirelane {

namespace {

// Longest wait, in milliseconds, for a client connect to complete.
constexpr std::uint32_t kConnectWaitMs = 5000;
constexpr int kListenBacklog = 50;
// How long bOpen waits for the received-data queue to be free before emptying it.
constexpr std::uint32_t kOpenEmptyWaitMs = 200;

std::string addressText(const tNetSession& d) {
    // strnlen bounds the read, so the address field need not be NUL-terminated.
    return std::string(d.acIpAddress, ::strnlen(d.acIpAddress, sizeof d.acIpAddress));
}

// A connection's send the socket takes at once, and a receive whose bytes are there already,
// complete in the thread that starts them (no packet, no hop to the worker); a listener's
// accepts all go through the worker.
enum class AtOnce { ThroughPort, InStarter };

bool associate(const kova::io::IoHandle& socket, AtOnce atOnce) {
    OIOCP* port = OIOCP::process();
    if (!port || !port->bAssociateDevice(socket)) return false;
    // ThroughPort keeps the default mode, so every completion, even one that succeeds at once,
    // reaches the worker; InStarter sets the skip mode and fails if it cannot be set.
    if (atOnce == AtOnce::ThroughPort ||
        kova::io::setCompletionNotificationModes(socket, kova::io::kSkipCompletionPortOnSuccess))
        return true;
    netLog("[Wirelane] OTcpSession: SetFileCompletionNotificationModes failed:%x, handle:%d.",
           kova::lastError(), socket.descriptor());
    return false;
}

void shutDownAndClose(SessionSocket& socket) {
    kova::io::shutdownSocket(socket.handle, SHUT_RDWR);
    socket.handle.close();
}

}  // namespace

// Type and id are kept apart from the descriptor so that setDescriptor cannot change them.
OTcpSession::OTcpSession(const tNetSession& descriptor)
    : m_type(descriptor.iSessionType), m_id(descriptor.iSessionId), m_descriptor(descriptor) {}

OTcpSession::~OTcpSession() {
    std::lock_guard guard(m_listLock);
    closeLocked();
}

tNetSession OTcpSession::descriptor() const {
    std::lock_guard guard(m_listLock);
    return m_descriptor;
}

void OTcpSession::setDescriptor(const tNetSession& descriptor) {
    std::lock_guard guard(m_listLock);
    m_descriptor = descriptor;
    // Restores the key the session is listed under in the table, whatever the caller passed.
    m_descriptor.iSessionType = m_type;
    m_descriptor.iSessionId = m_id;
}

bool OTcpSession::isOpen() const {
    std::lock_guard guard(m_listLock);
    return m_open;
}

std::size_t OTcpSession::socketCount() const {
    std::lock_guard guard(m_listLock);
    return m_sockets.size();
}

const char* OTcpSession::typeName() const {
    return m_descriptor.iSessionType == WL_SERVER_SESSION ? "Server" : "Client";
}

bool OTcpSession::bOpen() {
    // The whole open, including a client connect of up to 5,000 ms, runs under m_listLock, so
    // other calls on this session wait for it.
    std::lock_guard guard(m_listLock);
    if (m_open) {
        netLog("[Wirelane] OTcpSession::bOpen: Session already open.");
        return true;
    }
    // Blocks left from an earlier connection are discarded before a new socket is made; whether
    // the queue could be emptied does not stop the open.
    m_queue.bEmpty(kOpenEmptyWaitMs);
    kova::io::IoHandle handle = kova::io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!handle) {
        netLog("[Wirelane] OTcpSession::bOpen: socket return error:%u.", kova::lastError());
        return false;
    }
    const std::string text = addressText(m_descriptor);
    const auto address = socketAddressOf(text.c_str(), m_descriptor.iPort);
    if (!address) {
        netLog("[Wirelane] OTcpSession::bOpen: Cannot resolve the address %s, error:%u.",
               text.c_str(), kova::lastError());
        return false;
    }
    // Every failure before this socket is listed leaves m_sockets empty and m_open false.
    auto socket = std::make_shared<SessionSocket>(std::move(handle));
    switch (m_descriptor.iSessionType) {
        case WL_CLIENT_SESSION:
            return openClient(std::move(socket), *address);
        case WL_SERVER_SESSION:
            return openServer(std::move(socket), *address);
        default:
            netLog("[Wirelane] OTcpSession::bOpen: Unknown session type.");
            return false;
    }
}

bool OTcpSession::openClient(SocketRef socket, const sockaddr_in& address) {
    // A refused connect shows at once; only silence waits the full time.
    const kova::ErrorCode outcome = connectWithin(socket->handle, address, kConnectWaitMs);
    // The time-out is told apart from other failures only in the log; both return false.
    if (outcome == kova::err::kWsaEtimedout) {
        netLog("[Wirelane] OTcpSession::bOpen: connect timeout!");
        return false;
    }
    if (outcome != 0) {
        netLog("[Wirelane] OTcpSession::bOpen: connect return failure:0x%x.", outcome);
        return false;
    }
    if (!associate(socket->handle, AtOnce::InStarter)) {
        netLog("[Wirelane] OTcpSession::bOpen: Cannot associate socket to port.");
        return false;
    }
    // The socket is in the list before its first receive is launched; if the launch fails the list
    // is emptied again and the socket shut down.
    m_sockets.push_back(socket);
    if (!bLaunchRecv(socket)) {
        m_sockets.clear();
        shutDownAndClose(*socket);
        return false;
    }
    netLog("[Wirelane] OTcpSession::bOpen: success. session id:%d,type:Client,socket:%lu.",
           m_descriptor.iSessionId, socket->number);
    m_open = true;
    return true;
}

bool OTcpSession::openServer(SocketRef listener, const sockaddr_in& address) {
    // A port whose earlier connections linger in TIME_WAIT can be listened on again at once, as
    // on the system this library was designed for.
    const int reuse = 1;
    // SO_REUSEADDR is set before bind, the point at which it affects that bind.
    kova::io::setSockOpt(listener->handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (!kova::io::bindSocket(listener->handle, reinterpret_cast<const sockaddr*>(&address),
                              sizeof address)) {
        netLog("[Wirelane] OTcpSession::bOpen: %s return failure:0x%x", "bind", kova::lastError());
        return false;
    }
    // Up to 50 pending connections may wait to be accepted.
    if (!kova::io::listenSocket(listener->handle, kListenBacklog)) {
        netLog("[Wirelane] OTcpSession::bOpen: %s return failure:0x%x", "listen",
               kova::lastError());
        return false;
    }
    // Accept completions always go through the worker, never back to this thread.
    if (!associate(listener->handle, AtOnce::ThroughPort)) {
        netLog("[Wirelane] OTcpSession::bOpen: Cannot associate socket to port.");
        return false;
    }
    // The listener is the first entry, which closeLocked and bCloseSocket treat as the session's
    // main socket.
    m_sockets.push_back(listener);
    // The request holds a shared_ptr to this session, so the session must itself be owned by a
    // shared_ptr, and it lives at least until the accept completes.
    const kova::ErrorCode code =
        postAccept(std::make_unique<IoRequest>(kOpAccept, shared_from_this()), listener);
    if (code != 0) {
        netLog("[Wirelane] OTcpSession::bOpen: %s return failure:0x%x", "AcceptEx", code);
        m_sockets.clear();
        listener->handle.close();
        return false;
    }
    netLog("[Wirelane] OTcpSession::bOpen: success. session id:%d,type:Server,socket:%lu.",
           m_descriptor.iSessionId, listener->number);
    m_open = true;
    return true;
}

kova::ErrorCode OTcpSession::postAccept(std::unique_ptr<IoRequest> request,
                                        const SocketRef& listener) {
    // Each accept needs a fresh, unconnected socket for the incoming connection to be placed on.
    kova::io::IoHandle next = kova::io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!next) return kova::lastError();
    const int none = 0;
    kova::io::setSockOpt(next, SOL_SOCKET, SO_SNDBUF, &none, sizeof none);
    kova::io::setSockOpt(next, SOL_SOCKET, SO_RCVBUF, &none, sizeof none);
    request->accept = std::make_unique<AcceptContext>();
    request->accept->listener = listener;
    request->accept->accepted = std::make_shared<SessionSocket>(std::move(next));
    request->clear();
    // From here the pending operation owns the request; m_pendingAccept keeps a plain pointer so
    // that a close can reach its socket.
    IoRequest* posted = request.release();
    m_pendingAccept = posted;
    // A receive length of 0 lets the accept complete as soon as a connection arrives, without
    // waiting for data; both address areas are kAcceptAddressSize bytes.
    if (kova::io::acceptEx(listener->handle, posted->accept->accepted->handle,
                           posted->accept->buffer, 0, kAcceptAddressSize, kAcceptAddressSize,
                           nullptr, posted) ||
        kova::lastError() == kova::err::kIoPending)
        return 0;
    const kova::ErrorCode code = kova::lastError();
    m_pendingAccept = nullptr;
    delete posted;  // never started: no completion will come
    return code;
}

bool OTcpSession::bClose() {
    std::lock_guard guard(m_listLock);
    closeLocked();
    return true;
}

void OTcpSession::closeLocked() {
    // Closing a session that is not open does nothing, so repeated closes are harmless.
    if (!m_open) return;
    const int id = m_descriptor.iSessionId;
    // One socket is a client's connection or a listener with no accepted connection; with more,
    // the accepted sockets from index 1 are shut first and the listener at index 0 last.
    if (m_sockets.size() == 1) {
        shutDownAndClose(*m_sockets[0]);
        netLog("[Wirelane] OTcpSession::bClose. SessionID:%d, type:%s, main socket:%lu.", id,
               typeName(), m_sockets[0]->number);
    } else if (!m_sockets.empty()) {
        for (std::size_t i = 1; i < m_sockets.size(); ++i) {
            shutDownAndClose(*m_sockets[i]);
            netLog("[Wirelane] OTcpSession::bClose. SessionID:%d, type:%s, client socket:%lu.", id,
                   typeName(), m_sockets[i]->number);
        }
        netLog("[Wirelane] OTcpSession::bClose. SessionID:%d, type:Server, main socket:%lu.", id,
               m_sockets[0]->number);
        shutDownAndClose(*m_sockets[0]);
    }
    m_sockets.clear();
    if (m_pendingAccept) {
        // The worker frees the request when its failure arrives.
        m_pendingAccept->accept->accepted->handle.close();
        m_pendingAccept = nullptr;
    }
    m_open = false;
}

bool OTcpSession::bCloseSocket(const SocketRef& socket) {
    std::lock_guard guard(m_listLock);
    // A socket already gone from the list, as after a full close, counts as closed.
    if (!holdsLocked(*socket)) return true;
    netLog("[Wirelane] OTcpSession::bCloseSocket: %lu.", socket->number);
    // The first socket is the connection or the listener, so losing it closes the whole session;
    // any other is an accepted connection and is removed alone.
    if (socket == m_sockets.front()) {
        closeLocked();
        return true;
    }
    m_sockets.erase(std::find(m_sockets.begin(), m_sockets.end(), socket));
    shutDownAndClose(*socket);
    return true;
}

bool OTcpSession::bAddAcceptedSocket(SocketRef socket) {
    // SO_LINGER on with 4 seconds: a close of this socket waits up to that long for unsent data to
    // go.
    const kova::io::WsaLinger linger{1, 4};
    kova::io::setSockOpt(socket->handle, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
    // On failure the socket is closed here and never listed.
    if (!associate(socket->handle, AtOnce::InStarter)) {
        socket->handle.close();
        return false;
    }
    netLog("[Wirelane] OTcpSession::bAddAcceptedSocket: accepted socket: %lu, lanuch receive...",
           socket->number);
    // Listed before its receive starts, so that the receive's completion finds it.
    m_sockets.push_back(socket);
    if (bLaunchRecv(socket)) return true;
    // Undoes the listing when the first receive cannot start.
    m_sockets.pop_back();
    socket->handle.close();
    return false;
}

bool OTcpSession::holdsLocked(const SessionSocket& socket) const {
    // Matches by object address, not by socket number.
    return std::any_of(m_sockets.begin(), m_sockets.end(),
                       [&](const SocketRef& s) { return s.get() == &socket; });
}

SocketRef OTcpSession::findLocked(unsigned long number) const {
    // The first socket with that number, or null when none has it.
    for (const auto& s : m_sockets)
        if (s->number == number) return s;
    return nullptr;
}

}  // namespace wirelane
