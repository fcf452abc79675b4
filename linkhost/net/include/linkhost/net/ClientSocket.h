// CClientSocket: a connected socket, made by Connect or by accepting on a CServerSocket. It
// remembers its peer's address and keeps what OnReceive reads in its receive buffer.
// CServerSocket: a listening socket; its stream read serves only its receive buffer.
#pragma once

#include <netinet/in.h>

#include "linkhost/net/Socket.h"

namespace linkhost {

class CClientSocket : public CSocket {
  public:
    static constexpr int kReceiveBlock = 4096;

    const char* GetClassName() const override { return "CClientSocket"; }
    // Reads up to 4,096 bytes and appends them to the receive buffer.
    void OnReceive() override;

    // Whether the peer has closed the connection (nothing waits to be read and the socket
    // reads as closed); data still waiting keep it open.
    bool PeerHasClosed();

    // The peer, as Accept or Connect left it (zeros before).
    sockaddr_in& PeerAddress() { return m_peer; }

  private:
    sockaddr_in m_peer{};
};

class CServerSocket : public CSocket {
  public:
    const char* GetClassName() const override { return "CServerSocket"; }
    // From the receive buffer only: 0 when at least one byte came within the time-out, else
    // 1460. 87 for a null buffer or count.
    kova::ErrorCode StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                               std::uint32_t timeoutMs, std::uint32_t flags,
                               const CancelFlag* cancel) override;
};

}  // namespace linkhost
