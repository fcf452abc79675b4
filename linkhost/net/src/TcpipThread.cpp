// The TCP/IP channel's worker thread: the listening socket and its accept cycle, the reads of
// the client connection and the accepted ones with their completions, and the end of it all
// when the worker stops. Everything here runs on the worker.
#include <arpa/inet.h>

#include <algorithm>

#include "kova/io/socket.h"
#include "linkhost/net/TcpipComm.h"
#include "linkhost/net/TcpipOptions.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace sync = kova::sync;

namespace {

constexpr char kSource[] = "TcpipComm";
constexpr char kLoopback[] = "127.0.0.1";

}  // namespace

// Destroying a socket waits alertably for its lock, so completions may run (and drop further
// sockets) right inside: the list is taken out before anything is destroyed.
void CTcpipComm::FreeRetired() {
    while (!m_retired.empty()) {
        std::vector<SocketPtr> dead;
        dead.swap(m_retired);
    }
}

bool CTcpipComm::RunOnce() {
    FreeRetired();
    if (m_receivePort != 0 && !m_listener && !m_listenFailed) m_listenFailed = !OpenListener();
    if (!m_listener) {
        if (!CDeviceObject::RunOnce()) return false;
        EndWorker();
        return true;
    }
    const int result = AcceptCycle();
    if (result == 0) return false;
    // A failing accept pauses instead of ending the thread: the connections keep being read.
    if (result < 0 &&
        AlertableWait(Worker().StopEvent().Handle(), kAcceptRetryMs) != sync::kWaitObject0)
        return false;
    EndWorker();
    return true;
}

// A listening socket bound where the options say: any address (every local or remote peer may
// connect) or the loopback address only.
bool CTcpipComm::OpenListener() {
    if (m_receivePort < 1 || m_receivePort > 65535) return false;
    auto listener = std::make_unique<CServerSocket>();
    const char* where = GetTcpipOptions().listenOnLoopback.load() ? kLoopback : nullptr;
    ErrorCode result =
        listener->CreateEx(static_cast<std::uint16_t>(m_receivePort), SOCK_STREAM, where, true);
    if (result == err::kSuccess) result = listener->Listen(kBacklog);
    if (result != err::kSuccess) {
        TraceError("Listen: port %d error - %d\r\n", m_receivePort, static_cast<int>(result));
        return false;
    }
    TraceSystem("Listen: %s:%d ok\r\n", where ? where : "0.0.0.0", m_receivePort);
    m_listener = std::move(listener);
    m_listening.store(true, std::memory_order_release);
    // What the client connection brings joins the accepted connections' data.
    OnThreadStart();
    return true;
}

int CTcpipComm::AcceptCycle() {
    auto element = std::make_shared<CClientSocket>();
    if (element->Create(SOCK_STREAM, IPPROTO_TCP, AF_INET) != err::kSuccess) return -1;
    unsigned char buffer[kAcceptBuffer];
    CPacket packet;
    packet.InitPacket(nullptr, CPacket::kRead, buffer, sizeof buffer, CPacket::kNoTimeout, 0, true);
    auto* peer = reinterpret_cast<sockaddr*>(&element->PeerAddress());
    socklen_t peerLength = sizeof(sockaddr_in);
    ErrorCode result = m_listener->Accept(*element, peer, &peerLength, &packet);
    if (result == err::kIoPending) {
        const int waited = AwaitAccept(packet);
        if (waited != 0 || packet.m_overlapped.status() != err::kSuccess) {
            element->Close();
            return waited != 0 ? waited : -1;
        }
        result = m_listener->FinishAccept(*element, peer, &peerLength, &packet);
    }
    if (result != err::kSuccess) {
        element->Close();
        return -1;
    }
    AdoptAccepted(std::move(element));
    return 0;
}

// 0 when the accept completed, 1 for the stop (the accept cancelled), -1 for a failed wait.
int CTcpipComm::AwaitAccept(CPacket& packet) {
    const sync::Waitable& stop = Worker().StopEvent().Handle();
    for (;;) {
        const std::uint32_t result =
            sync::waitForMultiple({&stop, &packet.m_overlapped.event}, false, kInfinite, true);
        switch (result) {
            case sync::kWaitIoCompletion:
                FreeRetired();  // completions ran: free what they dropped
                continue;
            case sync::kWaitObject0:
                // The accept still holds the packet: it ends (995) before the packet goes.
                packet.m_chunkPending = true;
                m_listener->CancelPacket(&packet);
                return 1;
            case sync::kWaitObject0 + 1:
                return 0;
            case sync::kWaitAbandoned0:
                TraceReport(kSource, __LINE__,
                            "WaitForMultipleObjects error - WAIT_ABANDONED_0\r\n");
                return -1;
            case sync::kWaitAbandoned0 + 1:
                TraceReport(kSource, __LINE__,
                            "WaitForMultipleObjects error - WAIT_ABANDONED_0 + 1\r\n");
                return -1;
            default:
                TraceReport(kSource, __LINE__, "WaitForMultipleObjects error - %d\r\n",
                            static_cast<int>(kova::lastError()));
                return -1;
        }
    }
}

void CTcpipComm::AdoptAccepted(SocketPtr element) {
    const sockaddr_in& peer = element->PeerAddress();
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (!StartReading(element)) {
        TraceWarning("Accept: %s:%d left at once\r\n", text, ntohs(peer.sin_port));
        element->Close();
        return;
    }
    TraceSystem("Accept: %s:%d ok\r\n", text, ntohs(peer.sin_port));
    std::lock_guard guard(m_socketGuard);
    m_accepted.push_back(std::move(element));
}

std::uint32_t CTcpipComm::OnThreadStart() {
    const auto client = Client();
    if (!client || !client->IsOpen()) return 0;
    if (std::find(m_readers.begin(), m_readers.end(), client) != m_readers.end()) return 0;
    if (!StartReading(client)) client->Close();
    return 0;
}

bool CTcpipComm::StartReading(const SocketPtr& socket) {
    const ErrorCode result =
        socket->StartAsyncRead(0, &CTcpipComm::OnReadComplete, this, CPacket::kPartial);
    if (result != err::kSuccess && result != err::kIoPending) return false;
    m_readers.push_back(socket);
    return true;
}

ErrorCode CTcpipComm::OnReadComplete(CCommunication* owner, CPacket* packet, void* context) {
    static_cast<CTcpipComm*>(context)->ReadDone(*static_cast<CClientSocket*>(owner), *packet);
    return packet->Status();
}

void CTcpipComm::ReadDone(CClientSocket& socket, CPacket& packet) {
    if (packet.Status() != err::kSuccess) {
        packet.SetEvent();
        DropSocket(socket);
        return;
    }
    if (packet.m_transferred == 0) {  // the peer has closed
        socket.Disconnect();
        packet.SetEvent();
        DropSocket(socket);
        return;
    }
    Deliver(packet.m_workBuffer, packet.m_transferred);
    packet.RestartPacket();
    const ErrorCode next = socket.StartRead(&packet);
    if (next != err::kSuccess && next != err::kIoPending) {
        packet.SetEvent();
        DropSocket(socket);
    }
}

void CTcpipComm::Deliver(const unsigned char* data, std::uint32_t length) {
    if (DispatchData(data, length)) return;
    std::uint32_t dropped = 0;
    m_received.Write(data, length, &dropped);
    NoteDropped(dropped);
}

// One line when the buffer starts dropping, one with the total when the episode ends (a block
// fits again, or the worker ends): a flood never floods the trace.
void CTcpipComm::NoteDropped(std::uint32_t dropped) {
    const std::string name = GetName(0, 0);
    if (dropped != 0) {
        if (m_dropped == 0)
            TraceWarning(
                "RECV BUFFER FULL(%s): nobody reads; the newest %u bytes are kept, the "
                "oldest give way\r\n",
                name.c_str(), RingBuffer::kMaxGrowableCapacity);
        m_dropped += dropped;
        return;
    }
    if (m_dropped == 0) return;
    TraceWarning("RECV BUFFER(%s): %llu bytes of unread data dropped in all\r\n", name.c_str(),
                 static_cast<unsigned long long>(m_dropped));
    m_dropped = 0;
}

// The socket is closed; it leaves the accepted connections and the running reads, and goes
// only after this completion has returned.
void CTcpipComm::DropSocket(CClientSocket& socket) {
    CAutoLock lock(m_deviceLock);
    socket.Close();
    {
        std::lock_guard guard(m_socketGuard);
        std::erase_if(m_accepted, [&](const SocketPtr& s) { return s.get() == &socket; });
    }
    const auto at = std::find_if(m_readers.begin(), m_readers.end(),
                                 [&](const SocketPtr& s) { return s.get() == &socket; });
    if (at == m_readers.end()) return;
    m_retired.push_back(std::move(*at));
    m_readers.erase(at);
}

void CTcpipComm::EndWorker() {
    m_listener.reset();
    m_listening.store(false, std::memory_order_release);
    m_listenFailed = false;
    CloseClient();
    // Every read was started here: cancel each and let its completion drop the socket.
    while (!m_readers.empty()) {
        const SocketPtr socket = m_readers.back();
        socket->Close();
        while (std::find(m_readers.begin(), m_readers.end(), socket) != m_readers.end())
            sync::sleepEx(kAcceptRetryMs, true);
    }
    std::vector<SocketPtr> accepted;  // destroyed outside the guard (see FreeRetired)
    {
        std::lock_guard guard(m_socketGuard);
        accepted.swap(m_accepted);
    }
    accepted.clear();
    FreeRetired();
    NoteDropped(0);
}

}  // namespace linkhost
