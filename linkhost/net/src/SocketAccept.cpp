// Accepting connections: AcceptEx on an overlapped listening socket with a packet, accept
// otherwise, and the accepted socket's adoption by its client object.
#include <cstring>

#include "kova/io/socket.h"
#include "linkhost/net/Socket.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;
namespace io = kova::io;

namespace {

// Room for one address in an AcceptEx buffer.
constexpr std::uint32_t kAddressSpace = sizeof(sockaddr_in) + 16;

void CopyAddress(const sockaddr* from, socklen_t fromLength, sockaddr* to, socklen_t* toLength) {
    // Copies nothing when any pointer is null or the caller's room is smaller than the address.
    // *toLength changes only when a copy is made.
    if (from == nullptr || to == nullptr || toLength == nullptr || *toLength < fromLength) return;
    std::memcpy(to, from, fromLength);
    *toLength = fromLength;
}

}  // namespace

ErrorCode CSocket::Adopt(io::IoHandle socket, const CSocket& listener) {
    // The accepted socket takes the listener's overlapped mode and selected events and is marked
    // connected right away.
    CAutoLock lock(m_lock);
    Close();
    ErrorCode result = TakeSocket(std::move(socket), listener.IsOverlapped());
    if (result != err::kSuccess) return result;
    SetConnected(true);
    if (const long events = listener.SelectedEvents()) result = EventSelect(events);
    return result;
}

ErrorCode CSocket::Accept(CSocket& client, sockaddr* address, socklen_t* length, CPacket* packet) {
    const auto listener = Handle();
    if (!listener) return err::kWsaEnotsock;
    // Plain accept when the listener is not overlapped or no packet is given. Would-block waits
    // for the accept event without a time limit and tries again; any other failure is returned.
    if (!IsOverlapped() || packet == nullptr) {
        for (;;) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            io::IoHandle accepted =
                io::acceptSocket(*listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (accepted.valid()) {
                CopyAddress(reinterpret_cast<const sockaddr*>(&peer), peerLength, address, length);
                return client.Adopt(std::move(accepted), *this);
            }
            const ErrorCode code = Report(__LINE__, "accept");
            if (code == err::kWsaEwouldblock && WaitReady(io::kFdAccept, kInfinite) == 0) continue;
            return code;
        }
    }
    // AcceptEx needs an existing, unconnected socket, so the client's socket is created here when
    // it has none.
    if (!client.IsOpen()) {
        const ErrorCode created = client.Create(SOCK_STREAM, IPPROTO_TCP, AF_INET);
        if (created != err::kSuccess) return created;
    }
    const auto target = client.Handle();
    if (!target) return err::kWsaEnotsock;
    std::uint32_t bytes = 0;
    // A receive length of 0 lets AcceptEx complete on the connection alone, with two address areas
    // of kAddressSpace each in the packet's work buffer.
    if (io::acceptEx(*listener, *target, packet->m_workBuffer, 0, kAddressSpace, kAddressSpace,
                     &bytes, &packet->m_overlapped))
        return FinishAccept(client, address, length, packet);
    return Report(__LINE__, "AcceptEx");  // 997 passes without a report
}

ErrorCode CSocket::FinishAccept(CSocket& client, sockaddr* address, socklen_t* length,
                                CPacket* packet) {
    // Reads the local and remote addresses out of the AcceptEx buffer and copies the remote one
    // out.
    const sockaddr* local = nullptr;
    const sockaddr* remote = nullptr;
    socklen_t localLength = 0;
    socklen_t remoteLength = 0;
    io::getAcceptExSockaddrs(packet->m_workBuffer, 0, kAddressSpace, kAddressSpace, &local,
                             &localLength, &remote, &remoteLength);
    CopyAddress(remote, remoteLength, address, length);
    client.SetConnected(true);
    const auto listener = Handle();
    // SO_UPDATE_ACCEPT_CONTEXT with the listener's descriptor gives the accepted socket the
    // listener's context, which calls such as getpeername and shutdown need. The value is -1 if
    // the listener has been closed meanwhile.
    const int listenerSocket = listener ? listener->descriptor() : -1;
    return client.SetOption(SOL_SOCKET, io::kSoUpdateAcceptContext, &listenerSocket,
                            sizeof listenerSocket);
}

}  // namespace linkhost
