// The TCP/IP channel: the process-wide list of channels, opening and closing the line, the lazy
// client connection, and the write and read requests.
#include "linkhost/net/TcpipComm.h"

#include <arpa/inet.h>

#include <cstring>

#include "kova/io/socket.h"
#include "linkhost/runtime/List.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

namespace {

// Lists a channel without counting it: the channel leaves the list when its own last reference
// goes, so its reference count is exactly that of its users. Never destroyed, so no channel
// outlives it.
CList<CTcpipComm>& Registry() {
    static auto* list = new CList<CTcpipComm>();
    return *list;
}

// The address text as the record holds it, cut at what its field can carry.
std::string AddressOf(const tTCPIPInfo& info) {
    return std::string(info.ipAddress, strnlen(info.ipAddress, CTcpipComm::kAddressChars));
}

}  // namespace

CTcpipComm* CTcpipComm::CreateInstance(const tTCPIPInfo* info) {
    if (info == nullptr) return nullptr;
    const std::string address = AddressOf(*info);
    const std::int32_t sendPort = info->iSendPort;
    const std::int32_t receivePort = info->iReceivePort;
    if (sendPort < 1 || sendPort > 65535 || receivePort < 0 || receivePort > 65535) {
        TraceError("CTcpipComm: ports out of range - remote %d, listening %d\r\n", sendPort,
                   receivePort);
        return nullptr;
    }
    auto& list = Registry();
    CAutoLock lock(list);
    if (CTcpipComm* found = list.Find(
            [&](const CTcpipComm& c) { return c.Matches(address, sendPort, receivePort); }))
        return found;
    CTcpipComm* channel =
        list.NewItem(0, address.c_str(), sendPort, receivePort, std::int32_t{info->iLinkMode});
    if (channel == nullptr) return nullptr;
    if (list.AddTail(channel) != channel) {
        channel->Release();
        return nullptr;
    }
    return channel;
}

std::uint32_t CTcpipComm::InstanceCount() {
    return Registry().GetCount();
}

CTcpipComm::CTcpipComm(const char* address, std::int32_t sendPort, std::int32_t receivePort,
                       std::int32_t linkMode)
    : m_address(address), m_sendPort(sendPort), m_receivePort(receivePort), m_linkMode(linkMode) {
    SetCommKind(COMM_TCPIP);
}

CTcpipComm::~CTcpipComm() {
    // The worker runs this object's RunOnce and owns the running reads: it ends first.
    StopWorker();
    CloseClient();
}

bool CTcpipComm::Matches(const std::string& address, std::int32_t sendPort,
                         std::int32_t receivePort) const {
    return m_sendPort == sendPort && m_receivePort == receivePort && m_address == address;
}

bool CTcpipComm::GetDefaultConfig(tCommCfg2* config) {
    if (config == nullptr) return false;
    config->eCommType = COMM_TCPIP;
    config->pcExtern = nullptr;
    tTCPIPInfo& info = config->unCommInfo.sTCPIPInfo;
    std::memset(info.ipAddress, 0, sizeof info.ipAddress);
    std::memcpy(info.ipAddress, m_address.data(), m_address.size());
    info.iSendPort = m_sendPort;
    info.iReceivePort = m_receivePort;
    info.iLinkMode = m_linkMode;
    return true;
}

std::shared_ptr<CClientSocket> CTcpipComm::Client() {
    std::lock_guard guard(m_socketGuard);
    return m_client;
}

bool CTcpipComm::IsConnected() {
    const auto client = Client();
    return client && client->IsOpen();
}

std::uint32_t CTcpipComm::AcceptedCount() {
    std::lock_guard guard(m_socketGuard);
    return static_cast<std::uint32_t>(m_accepted.size());
}

bool CTcpipComm::IsListening() {
    return m_listening.load(std::memory_order_acquire);
}

void CTcpipComm::CloseClient() {
    SocketPtr client;
    {
        std::lock_guard guard(m_socketGuard);
        client = std::move(m_client);
    }
    // A read still running on it ends on the worker, which then lets the socket go.
    if (client) client->Close();
}

ErrorCode CTcpipComm::Connect(std::uint32_t timeoutMs) {
    CAutoLock lock(m_deviceLock);
    if (const auto client = Client(); client && client->IsOpen()) {
        // While the worker reads the connection it sees the peer leave itself.
        if (HasWorker() || !client->PeerHasClosed()) return err::kSuccess;
        TraceWarning("Connect: %s:%d closed the connection\r\n", m_address.c_str(), m_sendPort);
        CloseClient();
    }
    auto fresh = std::make_shared<CClientSocket>();
    ErrorCode result = fresh->CreateEx(0, SOCK_STREAM, nullptr, true);
    if (result == err::kSuccess)
        result =
            fresh->Connect(m_address.c_str(), static_cast<std::uint16_t>(m_sendPort), timeoutMs);
    if (result != err::kSuccess) {
        fresh->Close();
        TraceError("Connect: %s:%d error - %d\r\n", m_address.c_str(), m_sendPort,
                   static_cast<int>(result));
        return result;
    }
    {
        std::lock_guard guard(m_socketGuard);
        m_client = fresh;
    }
    TraceSystem("Connect: %s:%d ok\r\n", m_address.c_str(), m_sendPort);
    // While the worker runs it reads every connection (reads then serve the receive buffer).
    if (HasWorker()) ReadOnWorker();
    return err::kSuccess;
}

void CTcpipComm::ReadOnWorker() {
    if (OnWorker())
        OnThreadStart();
    else
        Worker().QueueAPC([this] { OnThreadStart(); });
}

bool CTcpipComm::OnWorker() {
    return Worker().GetThreadId() == kova::sync::currentThreadId();
}

ErrorCode CTcpipComm::DoOpen(CRequester* requester) {
    SetDisplayName(m_address + ":" + std::to_string(m_sendPort));
    // The listening worker starts with the line (the accept cycle needs it).
    if (m_receivePort != 0 && !m_listenWorker.exchange(true)) Worker().Start();
    ErrorCode result = Connect(kInfinite);
    if (result != err::kSuccess) {
        if (m_listenWorker.exchange(false)) m_pendingStops.fetch_add(1);
        return result;
    }
    return CDeviceObject::DoOpen(requester);
}

ErrorCode CTcpipComm::DoClose(CRequester* requester) {
    CloseClient();
    // The worker closes the listening socket and the accepted connections as it ends.
    if (m_listenWorker.exchange(false)) m_pendingStops.fetch_add(1);
    return CDeviceObject::DoClose(requester);
}

// The worker waits for the device lock when it hands out data: it is stopped only once the
// open and close steps have let the lock go.
ErrorCode CTcpipComm::ExecOpen(CPacket* request) {
    const ErrorCode result = CDeviceObject::ExecOpen(request);
    SettleWorker();
    return result;
}

ErrorCode CTcpipComm::ExecClose(CPacket* request) {
    const ErrorCode result = CDeviceObject::ExecClose(request);
    SettleWorker();
    return result;
}

void CTcpipComm::SettleWorker() {
    for (std::int32_t n = m_pendingStops.load(); n > 0; n = m_pendingStops.load()) {
        if (m_pendingStops.compare_exchange_weak(n, n - 1)) Worker().Stop(kInfinite);
    }
}

ErrorCode CTcpipComm::DoWrite(CPacket* request) {
    const auto attempt = [&] {
        ErrorCode result = Connect(request->m_timeout);
        if (result != err::kSuccess) return result;
        const auto client = Client();
        if (!client) return ErrorCode{err::kInvalidHandle};
        return client->StreamWrite(request->m_workBuffer, request->m_length,
                                   &request->m_transferred, request->m_timeout, 0);
    };
    ErrorCode result = attempt();
    if (result == err::kSuccess) return result;
    // The connection failed under the write: once more on a new one.
    TraceWarning("DoWrite: %s:%d error - %d, writing again on a new connection\r\n",
                 m_address.c_str(), m_sendPort, static_cast<int>(result));
    CloseClient();
    return attempt();
}

ErrorCode CTcpipComm::DoRead(CPacket* request) {
    // While the worker reads the connections, what they bring waits in the receive buffer.
    if (m_receivePort != 0 || HasWorker()) {
        request->m_transferred =
            m_received.Read(request->m_workBuffer, request->m_length, request->m_timeout,
                            request::CancelFlagOf(*request));
        return request->m_transferred != 0 ? err::kSuccess : err::kTimeout;
    }
    const auto client = Client();
    if (!client || !client->IsOpen()) return err::kInvalidHandle;
    const ErrorCode result =
        ReadSome(client.get(), request->m_workBuffer, request->m_length, &request->m_transferred,
                 request->m_timeout, CPacket::kPartial, request::CancelFlagOf(*request));
    // The peer has gone: the next write connects again.
    if (!client->IsConnected()) CloseClient();
    return result;
}

}  // namespace linkhost
