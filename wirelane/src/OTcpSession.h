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
    // Updates the descriptor; its type and id, the session's name, stay.
    void setDescriptor(const tNetSession& descriptor);
    // Whether the session is the one named (type, id), without taking its lock.
    bool isNamed(int type, int id) const { return type == m_type && id == m_id; }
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
    // A client's buffer that a block received in its own thread may go to straight away.
    struct DirectBlock {
        char* buffer = nullptr;
        std::size_t capacity = 0;
        bool filled = false;
        unsigned long socket = 0;
        std::size_t length = 0;
    };
    // onRecvDone, with the first block that fits going to `direct` (when given) instead of the
    // queue, while nothing is queued before it.
    void receiveDone(std::unique_ptr<IoRequest> request, std::uint32_t bytes,
                     kova::ErrorCode status, DirectBlock* direct);
    // A completed receive: queues its block (or hands it to `direct`); false when the socket is
    // closed or gone (nothing to repost).
    bool bQueueReceived(const IoRequest& request, std::uint32_t bytes, kova::ErrorCode status,
                        DirectBlock* direct);
    // A completed send, logged; closes the socket when it failed. True when the whole block went
    // (its sender may be told).
    bool bSendCompleted(const TransferContext& send, std::uint32_t bytes, kova::ErrorCode status);
    // A send request for `socket`: a spare one when there is one. List lock held.
    std::unique_ptr<IoRequest> sendRequestLocked(const SocketRef& socket);
    // Keeps a send request the socket took at once for the next send.
    void keepSpare(std::unique_ptr<IoRequest> request);
    // Completes in the calling thread the receives whose bytes have arrived on the session's
    // connections, each through receiveDone with `direct`.
    void receiveWhatArrived(DirectBlock* direct);
    bool holdsLocked(const SessionSocket& socket) const;
    SocketRef findLocked(unsigned long number) const;
    void closeLocked();

    const int m_type;  // the name, as the descriptor gave it at creation
    const int m_id;
    mutable std::mutex m_listLock;  // guards every field below but the queue
    tNetSession m_descriptor;
    ODataQueue m_queue;                // its own lock
    std::vector<SocketRef> m_sockets;  // [0] the main socket, then accepted connections
    bool m_open = false;
    IoRequest* m_pendingAccept = nullptr;  // owned by the port until its completion arrives
    // Send requests with their block buffer and signal, for reuse: no allocation per block.
    std::vector<std::unique_ptr<IoRequest>> m_spareSends;
};

}  // namespace wirelane
