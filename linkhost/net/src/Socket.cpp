// The socket's life: creating, binding, listening, connecting, event selection, options, names,
// shutting down and closing.
#include "kova/io/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "linkhost/net/Socket.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace io = kova::io;

namespace {
// The source name this file passes to ReportError with each failing call's line.
constexpr char kSource[] = "Socket";
}  // namespace

CSocket::~CSocket() {
    // Close takes m_lock, so the object must not be destroyed while another thread holds that
    // lock.
    Close();
}

std::shared_ptr<io::IoHandle> CSocket::Handle() const {
    // Returns a copy of the shared handle taken under m_handleGuard. A caller keeps the handle
    // object alive even if Close or Detach clears m_handle meanwhile.
    std::lock_guard guard(m_handleGuard);
    return m_handle;
}

bool CSocket::IsOpen() {
    const auto handle = Handle();
    return handle && handle->valid();
}

ErrorCode CSocket::Report(int line, const char* callName) {
    // Copies the system's last error into this object before ReportError runs. It must be called
    // straight after the failing call, before anything else can overwrite the system error.
    SetLastError(kova::lastError());
    return ReportError(kSource, line, callName);
}

CCommunication::ErrorKind CSocket::ClassifyError(ErrorCode code) const {
    switch (code) {
        // Would-block is silent because the transfers wait and retry on it. Not-connected and
        // not-initialised are expected. Every other code goes to the base classification.
        case err::kWsaEwouldblock:
            return ErrorKind::Silent;
        case err::kWsaEnotconn:
        case 10093:  // WSANOTINITIALISED
            return ErrorKind::Expected;
        default:
            return CCommunication::ClassifyError(code);
    }
}

ErrorCode CSocket::TakeSocket(io::IoHandle socket, bool overlapped) {
    // The overlapped mode is stored before the handle is published. A failure reading the chunk
    // size still leaves the new handle in place.
    m_overlapped.store(overlapped, std::memory_order_release);
    {
        std::lock_guard guard(m_handleGuard);
        m_handle = std::make_shared<io::IoHandle>(std::move(socket));
    }
    return SetChunkSize();
}

// A stream moves in chunks of its receive buffer; other types in their largest message.
ErrorCode CSocket::SetChunkSize() {
    int type = 0;
    socklen_t length = sizeof type;
    if (GetOption(SOL_SOCKET, SO_TYPE, &type, &length) != err::kSuccess) return GetLastError();
    std::uint32_t size = 0;
    length = sizeof size;
    // For example, a stream socket with a 65536-byte SO_RCVBUF gets m_chunkSize 65536. A reported
    // size of 0 keeps the previous chunk size.
    const int name = type == SOCK_STREAM ? SO_RCVBUF : io::kSoMaxMsgSize;
    if (GetOption(SOL_SOCKET, name, &size, &length) != err::kSuccess) return GetLastError();
    if (size != 0) m_chunkSize = size;
    return err::kSuccess;
}

ErrorCode CSocket::Create(int type, int protocol, int family) {
    // Sockets from Create are always marked overlapped.
    CAutoLock lock(m_lock);
    io::IoHandle socket = io::createSocket(family, type, protocol);
    if (!socket.valid()) return Report(__LINE__, "socket");
    return TakeSocket(std::move(socket), true);
}

ErrorCode CSocket::CreateEx(std::uint16_t localPort, int type, const char* localAddress,
                            bool overlapped) {
    CAutoLock lock(m_lock);
    io::IoHandle socket = io::createSocket(AF_INET, type, IPPROTO_TCP);
    if (!socket.valid()) return Report(__LINE__, "WSASocket");
    ErrorCode result = TakeSocket(std::move(socket), overlapped);
    if (result == err::kSuccess && localPort != 0) {
        // A port still held by a closed connection (TIME_WAIT) is taken over. The system lets
        // that happen only when the earlier socket on the port set the option too, so every
        // bound socket sets it; a port that is listened on stays refused all the same.
        const int reuse = 1;
        result = SetOption(SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (result == err::kSuccess) result = Bind(localPort, localAddress);
    }
    if (result != err::kSuccess) {
        Close();
        SetLastError(result);
    }
    return result;
}

ErrorCode CSocket::Bind(std::uint16_t port, const char* address) {
    // A null address binds every interface. Text that is not dotted IPv4 fails with kWsaEinval
    // before the socket is touched, and only IPv4 is handled.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr && inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        SetLastError(err::kWsaEinval);
        return err::kWsaEinval;
    }
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::bindSocket(*handle, reinterpret_cast<const sockaddr*>(&local), sizeof local))
        return err::kSuccess;
    return Report(__LINE__, "bind");
}

ErrorCode CSocket::Listen(int backlog) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::listenSocket(*handle, backlog)) return err::kSuccess;
    return Report(__LINE__, "listen");
}

ErrorCode CSocket::Connect(const char* host, std::uint16_t port, std::uint32_t timeoutMs) {
    if (host == nullptr) {
        SetLastError(err::kWsaEinval);
        return err::kWsaEinval;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    // Numeric IPv4 text is used as it stands; anything else goes through name resolution. A failed
    // lookup is traced with the system code but returned as kWsaEinval.
    if (inet_pton(AF_INET, host, &remote.sin_addr) != 1) {
        const auto found = io::resolveHost(host);
        if (!found) {
            TraceError("Connect: host %s not found - %d\r\n", host,
                       static_cast<int>(kova::lastError()));
            SetLastError(err::kWsaEinval);
            return err::kWsaEinval;
        }
        remote.sin_addr = *found;
    }
    return ConnectAddr(reinterpret_cast<const sockaddr*>(&remote), sizeof remote, timeoutMs);
}

ErrorCode CSocket::ConnectAddr(const sockaddr* address, socklen_t length, std::uint32_t timeoutMs) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    // On a non-blocking socket, would-block means the connect is in progress. With selected events
    // it waits for the connect event, otherwise for writability through select. A timeout or
    // failure is reported and leaves the connected flag unset.
    if (!io::connectSocket(*handle, address, length)) {
        ErrorCode code = kova::lastError();
        if (code == err::kWsaEwouldblock)
            code = WaitReady(SelectedEvents() ? io::kFdConnect : io::kFdWrite, timeoutMs);
        if (code != err::kSuccess) {
            SetLastError(code);
            return ReportError(kSource, __LINE__, "connect");
        }
    }
    SetConnected(true);
    return err::kSuccess;
}

ErrorCode CSocket::EventSelect(long events) {
    CAutoLock lock(m_lock);
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    // The manual-reset event is created once and reused by every later selection on this socket.
    if (!m_netEvent.valid())
        m_netEvent = kova::sync::Event::create(kova::sync::ResetMode::Manual, false);
    if (!io::eventSelect(*handle, m_netEvent, events)) return Report(__LINE__, "WSAEventSelect");
    // m_events accumulates: 0 clears it, any other set is ORed into what was recorded before. For
    // example, read and then write leave both bits recorded.
    m_events.store(events == 0 ? 0 : (m_events.load() | events), std::memory_order_release);
    return err::kSuccess;
}

ErrorCode CSocket::Attach(io::IoHandle socket, long events) {
    // Any current socket is closed first. The new one keeps the previous overlapped mode, since
    // Close does not reset m_overlapped. An events value of 0 leaves it unselected.
    CAutoLock lock(m_lock);
    Close();
    const ErrorCode result = TakeSocket(std::move(socket), IsOverlapped());
    if (result != err::kSuccess || events == 0) return result;
    return EventSelect(events);
}

io::IoHandle CSocket::Detach() {
    CAutoLock lock(m_lock);
    // Event selection is cancelled before the handle is taken out. The handle is handed back open,
    // and an empty handle is returned when there was none.
    if (SelectedEvents()) EventSelect(0);
    std::shared_ptr<io::IoHandle> handle;
    {
        std::lock_guard guard(m_handleGuard);
        handle = std::move(m_handle);
    }
    SetConnected(false);
    if (!handle) return {};
    return std::move(*handle);
}

ErrorCode CSocket::SetNonBlocking() {
    // FIONBIO with a non-zero argument switches the socket to non-blocking mode.
    std::uint32_t on = 1;
    return IoControl(FIONBIO, &on);
}

namespace {

// Shared by the peer-name and local-name calls, IPv4 only. The address stays in network byte
// order, the port is converted to host order, and null out-pointers are skipped. On failure it
// returns the system code without reporting, leaving that to the caller's Report.
ErrorCode NameOf(const std::shared_ptr<io::IoHandle>& handle,
                 bool (*call)(const io::IoHandle&, sockaddr*, socklen_t*), std::uint32_t* address,
                 std::uint16_t* port) {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    if (!handle) return err::kWsaEnotsock;
    if (!call(*handle, reinterpret_cast<sockaddr*>(&name), &length)) return kova::lastError();
    if (address) *address = name.sin_addr.s_addr;
    if (port) *port = ntohs(name.sin_port);
    return err::kSuccess;
}

}  // namespace

ErrorCode CSocket::GetPeerName(std::uint32_t* address, std::uint16_t* port) {
    if (NameOf(Handle(), io::getPeerName, address, port) == err::kSuccess) return err::kSuccess;
    return Report(__LINE__, "getpeername");
}

ErrorCode CSocket::GetSockName(std::uint32_t* address, std::uint16_t* port) {
    if (NameOf(Handle(), io::getSockName, address, port) == err::kSuccess) return err::kSuccess;
    return Report(__LINE__, "getsockname");
}

ErrorCode CSocket::GetOption(int level, int name, void* value, socklen_t* length) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::getSockOpt(*handle, level, name, value, length)) return err::kSuccess;
    return Report(__LINE__, "getsockopt");
}

ErrorCode CSocket::SetOption(int level, int name, const void* value, socklen_t length) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::setSockOpt(*handle, level, name, value, length)) return err::kSuccess;
    return Report(__LINE__, "setsockopt");
}

ErrorCode CSocket::IoControl(unsigned long command, std::uint32_t* argument) {
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::ioctlSocket(*handle, command, argument)) return err::kSuccess;
    return Report(__LINE__, "ioctlsocket");
}

ErrorCode CSocket::Shutdown(int how) {
    // Without a connection this is a successful no-op. The flag is cleared before the call, so a
    // second Shutdown is skipped even if the first one failed.
    if (!IsConnected()) return err::kSuccess;
    SetConnected(false);
    const auto handle = Handle();
    if (!handle) return err::kWsaEnotsock;
    if (io::shutdownSocket(*handle, how)) return err::kSuccess;
    return Report(__LINE__, "shutdown");
}

ErrorCode CSocket::Disconnect() {
    // Half-closes the sending side before closing; Shutdown's result is not checked.
    Shutdown(SHUT_WR);
    return Close();
}

ErrorCode CSocket::Close() {
    // The handle is moved out under m_handleGuard and closed outside it. Threads still holding a
    // copy from Handle() keep a handle object that is now closed. Close always returns success.
    CAutoLock lock(m_lock);
    std::shared_ptr<io::IoHandle> handle;
    {
        std::lock_guard guard(m_handleGuard);
        handle = std::move(m_handle);
    }
    SetConnected(false);
    m_events.store(0, std::memory_order_release);
    // A failed closesocket only leaves its code behind.
    if (handle && !handle->close()) SetLastError(kova::lastError());
    return err::kSuccess;
}

ErrorCode CSocket::CancelIo() {
    const auto handle = Handle();
    // A missing handle here gives kInvalidHandle, not kWsaEnotsock.
    if (!handle) return err::kInvalidHandle;
    if (io::cancelIo(*handle)) return err::kSuccess;
    return Report(__LINE__, "CancelIo");
}

std::int32_t CSocket::BytesAvailable() {
    std::uint32_t count = 0;
    // Returns -1 when the FIONREAD query fails, otherwise the count of bytes the socket can read
    // now.
    if (IoControl(FIONREAD, &count) != err::kSuccess) return -1;
    return static_cast<std::int32_t>(count);
}

ErrorCode CSocket::GetOverlappedResult(CPacket* packet, std::uint32_t* bytes, bool wait,
                                       std::uint32_t) {
    // packet must not be null. The last parameter is ignored and no completion flags are asked
    // for.
    const auto handle = Handle();
    if (!handle) return err::kInvalidHandle;
    if (io::wsaGetOverlappedResult(*handle, &packet->m_overlapped, bytes, wait, nullptr))
        return err::kSuccess;
    return Report(__LINE__, "WSAGetOverlappedResult");
}

}  // namespace linkhost
