// CSocket: the I/O object over one socket of the platform (Winsock behaviour and error numbers).
// Reads and writes run as chunked packets with overlapped WSARecv/WSASend (completion routines
// when the packet has a callback); waits for readiness use the selected network events or
// select; every failing call is reported with its name, every finished transfer traced with a
// hex dump. The connected and listening kinds are CClientSocket and CServerSocket.
// Creating and closing the handle are serialised by the object's lock; the handle is reached
// through a counted snapshot, so a close on one thread never pulls it from under a call on
// another. Transfers and their completion routines belong to the thread that started them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kova/error.h"
#include "kova/io/handle.h"
#include "kova/sync/sync.h"
#include "linkhost/runtime/Communication.h"

namespace linkhost {

class CSocket : public CCommunication {
  public:
    CSocket() = default;
    ~CSocket() override;

    const char* GetClassName() const override { return "CSocket"; }

    // A socket of the family, type and protocol for overlapped I/O; reported as "socket".
    kova::ErrorCode Create(int type = SOCK_STREAM, int protocol = 0, int family = AF_INET);
    // A TCP socket bound to localPort when it is non-zero (on localAddress, any address when
    // null), taking the port over from a socket in TIME_WAIT. Any failure closes it.
    kova::ErrorCode CreateEx(std::uint16_t localPort, int type, const char* localAddress,
                             bool overlapped);
    // 10022 for an address that is not a dotted IPv4 address.
    kova::ErrorCode Bind(std::uint16_t port, const char* address);
    kova::ErrorCode Listen(int backlog);
    // A dotted address or a host name (its first IPv4 address). A name that does not resolve
    // gives 10022 and an error line naming the host and the lookup's own code.
    kova::ErrorCode Connect(const char* host, std::uint16_t port,
                            std::uint32_t timeoutMs = kInfinite);
    // connect, waiting up to the time-out for the outcome (10060 when it passes).
    virtual kova::ErrorCode ConnectAddr(const sockaddr* address, socklen_t length,
                                        std::uint32_t timeoutMs = kInfinite);
    // Accepts the next connection into `client`: with AcceptEx on the packet when this socket is
    // overlapped and a packet is given (997 while it waits; then FinishAccept), else by accept.
    // The peer address goes to `address` when `*length` holds it.
    kova::ErrorCode Accept(CSocket& client, sockaddr* address, socklen_t* length, CPacket* packet);
    // After an AcceptEx: copies the peer address, marks the client connected.
    virtual kova::ErrorCode FinishAccept(CSocket& client, sockaddr* address, socklen_t* length,
                                         CPacket* packet);
    // Selects the network events (0 cancels the selection) and makes the socket non-blocking.
    kova::ErrorCode EventSelect(long events);
    // Closes the current socket, adopts `socket` and selects `events` on it.
    kova::ErrorCode Attach(kova::io::IoHandle socket, long events);
    // Clears the event selection and hands the socket over; the object is closed afterwards.
    kova::io::IoHandle Detach();
    kova::ErrorCode SetNonBlocking();
    // Address in network order, port in host order.
    kova::ErrorCode GetPeerName(std::uint32_t* address, std::uint16_t* port);
    kova::ErrorCode GetSockName(std::uint32_t* address, std::uint16_t* port);
    kova::ErrorCode GetOption(int level, int name, void* value, socklen_t* length);
    kova::ErrorCode SetOption(int level, int name, const void* value, socklen_t length);
    kova::ErrorCode IoControl(unsigned long command, std::uint32_t* argument);
    // Only while connected; the connected flag is cleared.
    kova::ErrorCode Shutdown(int how);

    // Blocking single calls: the count (traced with the bytes), 0 when the peer closed (a
    // system line) or on failure (the error is left as the last error).
    int Receive(void* buffer, int length, int flags = 0);
    int Send(const void* data, int length, int flags = 0);
    int ReceiveFrom(void* buffer, int length, sockaddr* from, socklen_t* fromLength, int flags = 0);
    int SendTo(const void* data, int length, const sockaddr* to, socklen_t toLength, int flags = 0);

    // Shuts the sending side down, then closes.
    virtual kova::ErrorCode Disconnect();
    // Data are waiting (the client kind keeps them in its receive buffer).
    virtual void OnReceive() {}

    bool IsOpen() override;
    kova::ErrorCode Close() override;
    kova::ErrorCode CancelIo() override;
    std::int32_t BytesAvailable() override;
    kova::ErrorCode GetOverlappedResult(CPacket* packet, std::uint32_t* bytes, bool wait,
                                        std::uint32_t flags) override;
    kova::ErrorCode StartWrite(CPacket* packet) override;
    // A transfer is traced once, with every byte, when its packet completes.
    kova::ErrorCode StartRead(CPacket* packet) override;

    bool IsConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool IsOverlapped() const { return m_overlapped.load(std::memory_order_acquire); }
    long SelectedEvents() const { return m_events.load(std::memory_order_acquire); }
    // The open handle, or null when closed.
    std::shared_ptr<kova::io::IoHandle> Handle() const;

  protected:
    ErrorKind ClassifyError(kova::ErrorCode code) const override;
    // Stores the platform's error as the last error and sorts it (ReportError).
    kova::ErrorCode Report(int line, const char* callName);
    // Waits until `event` (kFdRead, kFdWrite, kFdAccept, kFdConnect) may proceed: on the
    // selected events when there are any, else with select. 0 ready, 10060 time-out, or the
    // error that ended the wait.
    kova::ErrorCode WaitReady(long event, std::uint32_t timeoutMs);
    // Adopts an accepted socket: the listener's overlapped flag and events, connected.
    kova::ErrorCode Adopt(kova::io::IoHandle socket, const CSocket& listener);
    void SetConnected(bool connected) { m_connected.store(connected, std::memory_order_release); }

  private:
    struct BlockingAccess;

    kova::ErrorCode TakeSocket(kova::io::IoHandle socket, bool overlapped);
    kova::ErrorCode SetChunkSize();
    kova::ErrorCode StartChunk(CPacket* packet, bool write);
    kova::ErrorCode WaitOnEvents(long event, std::uint32_t timeoutMs);
    kova::ErrorCode WaitWithSelect(long event, std::uint32_t timeoutMs);
    // Whether a completion of `bytes` on the packet finishes it.
    bool CompletionFinishes(CPacket* packet, kova::ErrorCode error, std::uint32_t bytes);

    mutable std::mutex m_handleGuard;              // guards m_handle (the pointer only)
    std::shared_ptr<kova::io::IoHandle> m_handle;  // null while closed
    kova::sync::Event m_netEvent;                  // made on the first EventSelect, under m_lock
    std::atomic<long> m_events{0};
    std::atomic<bool> m_overlapped{false};
    std::atomic<bool> m_connected{false};
};

}  // namespace linkhost
