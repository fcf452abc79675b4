// One client or server connection: opens the sockets its descriptor asks for, keeps one receive
// running on every connected socket, sends blocks with a time-out and closes everything again.
// Received blocks wait in its ODataQueue. Client threads call open, close, send and receive; the
// worker thread completes all I/O through the completion handlers below.
//
// Held by shared_ptr: the table of its ONetwork and every outstanding request keep it alive, so
// a completion that arrives after the client removed the session still finds it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "IoRequest.h"
#include "ODataQueue.h"
#include "SessionSocket.h"
#include "wirelane/ONetwork.h"

namespace wirelane {

class OTcpSession : public std::enable_shared_from_this<OTcpSession> {
  public:
    explicit OTcpSession(const tNetSession& descriptor);
    virtual ~OTcpSession();
    OTcpSession(const OTcpSession&) = delete;
    OTcpSession& operator=(const OTcpSession&) = delete;

    tNetSession descriptor() const;
    void setDescriptor(const tNetSession& descriptor);
    bool isOpen() const;

    bool bOpen();
    bool bClose();
    // Closes one socket; the main socket closes the whole session. Sockets no longer in the
    // list (closed already) are left alone.
    bool bCloseSocket(const SocketRef& socket);
    // Takes a newly accepted connection into the list; the worker calls it with the list lock
    // held.
    bool bAddAcceptedSocket(SocketRef socket);
    bool bLaunchRecv(const SocketRef& socket);

    // 0 or 1, as ONetwork::iSendData.
    int iSend(unsigned long socket, const char* data, int length, unsigned long timeoutMs,
              int clear);
    // 0 or 1; a block longer than `capacity` stays queued and *length gives its size.
    int iRecv(unsigned long* socket, char* buffer, int capacity, int* length,
              unsigned long timeoutMs);

    ODataQueue& queue() { return m_queue; }
    // Number of sockets in the list (main socket included).
    std::size_t socketCount() const;

    // Completion handlers, run by the worker, or by the thread that started an operation that
    // completed at once. Each takes over its request.
    void onSendDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                    kova::ErrorCode status);
    void onRecvDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                    kova::ErrorCode status);
    void onAcceptDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                      kova::ErrorCode status);

  private:
    const char* typeName() const;
    bool openClient(SocketRef socket, const sockaddr_in& address);
    bool openServer(SocketRef socket, const sockaddr_in& address);
    // Posts AcceptEx on the listener into a new socket; the request is kept as the pending
    // accept. 0 or the Winsock code.
    kova::ErrorCode postAccept(std::unique_ptr<IoRequest> request, const SocketRef& listener);
    // Posts the next receive with the same request; on failure closes the socket. True when it
    // completed at once: the request stays the caller's, *bytes says what came.
    bool repostRecv(std::unique_ptr<IoRequest>& request, std::uint32_t* bytes);
    // A completed receive: queues its block; false when the socket is closed or gone (nothing
    // to repost).
    bool bQueueReceived(const IoRequest& request, std::uint32_t bytes, kova::ErrorCode status);
    // Completes in the calling thread the receives whose bytes have arrived on the session's
    // connections, each through onRecvDone.
    void receiveWhatArrived();
    bool holdsLocked(const SessionSocket& socket) const;
    SocketRef findLocked(unsigned long number) const;
    void closeLocked();

    mutable std::mutex m_listLock;  // guards every field below but the queue
    tNetSession m_descriptor;
    ODataQueue m_queue;                // its own lock
    std::vector<SocketRef> m_sockets;  // [0] the main socket, then accepted connections
    bool m_open = false;
    IoRequest* m_pendingAccept = nullptr;  // owned by the port until its completion arrives
};

}  // namespace wirelane
