// CTcpipComm: the device object of a TCP/IP link, one per remote address, remote port and local
// listening port in the process, shared by every Comm object that names them (the link mode is
// kept but not compared). It connects to the remote peer lazily (at open, and at a write when
// the connection is gone, retrying a failed write once on a new connection) and, with a
// listening port, accepts connections on its worker thread. While the worker runs, everything
// that arrives on the client connection and the accepted ones goes to the listening Comm
// objects or, when nobody takes it, into one bounded receive buffer in arrival order; without a
// worker, reads come straight from the client connection.
//
// Thread-safe as CDeviceObject. The worker thread owns the listening socket and every running
// read: reads start, complete and end on it, so a socket is destroyed only once its read is
// over. The client socket and the accepted connections are guarded by m_socketGuard (a leaf
// lock); the worker starts and stops outside the device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kova/error.h"
#include "linkhost/device/CommConfig.h"
#include "linkhost/device/DeviceObject.h"
#include "linkhost/net/ClientSocket.h"
#include "linkhost/runtime/RingBuffer.h"

namespace linkhost {

class CTcpipComm : public CDeviceObject {
  public:
    // What tTCPIPInfo's address field holds besides its terminating NUL.
    static constexpr std::size_t kAddressChars = sizeof(tTCPIPInfo::ipAddress) - 1;
    static constexpr int kBacklog = 5;
    static constexpr std::uint32_t kAcceptBuffer = 256;
    // A failing accept cycle pauses this long before the next one.
    static constexpr std::uint32_t kAcceptRetryMs = 100;

    // The channel of these fields with a reference for the caller: an existing equal one or a
    // new one. Null for a null record, a remote port outside 1 to 65535 or a listening port
    // outside 0 to 65535 (an error line), or without memory. The channel leaves the process's list
    // with its last reference.
    static CTcpipComm* CreateInstance(const tTCPIPInfo* info);
    // TCP/IP channels alive in the process.
    static std::uint32_t InstanceCount();

    CTcpipComm(const char* address, std::int32_t sendPort, std::int32_t receivePort,
               std::int32_t linkMode);
    ~CTcpipComm() override;

    const char* GetClassName() const override { return "CTcpipComm"; }
    bool Matches(const std::string& address, std::int32_t sendPort, std::int32_t receivePort) const;

    // Link type 4, no extension string, and the channel's address, ports and mode.
    bool GetDefaultConfig(tCommCfg2* config) override;
    kova::ErrorCode ExecOpen(CPacket* request) override;
    kova::ErrorCode ExecClose(CPacket* request) override;
    kova::ErrorCode DoOpen(CRequester* requester) override;
    kova::ErrorCode DoClose(CRequester* requester) override;
    kova::ErrorCode DoWrite(CPacket* request) override;
    kova::ErrorCode DoRead(CPacket* request) override;
    // On the worker: starts the client connection's read.
    std::uint32_t OnThreadStart() override;
    // On the worker: one accept cycle while listening, else a wait for work or the stop.
    bool RunOnce() override;

    const std::string& RemoteAddress() const { return m_address; }
    std::int32_t SendPort() const { return m_sendPort; }
    std::int32_t ReceivePort() const { return m_receivePort; }
    std::int32_t LinkMode() const { return m_linkMode; }
    // For the server's diagnostics and tests.
    std::uint32_t AcceptedCount();
    bool IsListening();
    bool IsConnected();
    RingBuffer& Received() { return m_received; }

  private:
    using SocketPtr = std::shared_ptr<CClientSocket>;

    std::shared_ptr<CClientSocket> Client();
    // Connects unless the client connection is open and its peer still there.
    kova::ErrorCode Connect(std::uint32_t timeoutMs);
    void CloseClient();
    // Asks the worker to start reading `socket` (directly when called on it).
    void ReadOnWorker();
    bool OnWorker();
    // Puts the pending stops of the worker into effect; called outside the device lock.
    void SettleWorker();

    // Worker-thread side (TcpipThread.cpp).
    bool OpenListener();
    // 0 next cycle, 1 stop, -1 failure.
    int AcceptCycle();
    int AwaitAccept(CPacket& packet);
    void AdoptAccepted(SocketPtr element);
    // Starts the read of a socket; false when it could not start.
    bool StartReading(const SocketPtr& socket);
    static kova::ErrorCode OnReadComplete(CCommunication* owner, CPacket* packet, void* context);
    void ReadDone(CClientSocket& socket, CPacket& packet);
    // Unasked data: to the listeners, else into the receive buffer (the oldest giving way).
    void Deliver(const unsigned char* data, std::uint32_t length);
    void NoteDropped(std::uint32_t dropped);
    void DropSocket(CClientSocket& socket);
    void EndWorker();
    void FreeRetired();

    const std::string m_address;
    const std::int32_t m_sendPort;
    const std::int32_t m_receivePort;
    const std::int32_t m_linkMode;
    RingBuffer m_received;

    std::mutex m_socketGuard;
    SocketPtr m_client;                 // guarded by m_socketGuard
    std::vector<SocketPtr> m_accepted;  // guarded by m_socketGuard
    std::atomic<bool> m_listening{false};

    std::atomic<bool> m_listenWorker{false};  // the open line holds a start of the worker
    std::atomic<std::int32_t> m_pendingStops{0};

    // The worker's own.
    std::unique_ptr<CServerSocket> m_listener;
    bool m_listenFailed = false;
    std::vector<SocketPtr> m_readers;  // sockets whose read runs
    std::vector<SocketPtr> m_retired;  // dropped in a completion; freed by the next step
    std::uint64_t m_dropped = 0;       // bytes the full receive buffer dropped lately
};

}  // namespace linkhost
