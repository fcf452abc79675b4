// One outstanding overlapped operation of a session (send, receive or accept) and its context.
// Allocated when the operation is posted and freed by whoever ends it: the worker once the
// completion port has reported it, or the poster when the operation failed to start (a send
// the socket took at once goes back to its session's spares instead, OTcpSession::iSend). It holds
// the session and the socket, so neither goes away while the system may still write into it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SendSignal.h"
#include "SessionSocket.h"
#include "kova/io/overlapped.h"
#include "kova/io/socket.h"

namespace wirelane {

class OTcpSession;

inline constexpr int kOpSend = 0;
inline constexpr int kOpRecv = 1;
inline constexpr int kOpAccept = 2;  // ACCEPT_POST

inline constexpr std::uint32_t kRecvBufferSize = 4096;
inline constexpr std::uint32_t kAcceptAddressSize = 32;

struct TransferContext {
    SocketRef socket;
    kova::io::WsaBuf buffer{};
    // The receive buffer, or the sender's own copy of the block: a send that timed out may
    // still be running, and the caller's buffer is long gone by then.
    std::vector<char> bytes;
    std::uint32_t requested = 0;  // send only
    std::uint32_t transferred = 0;
    std::shared_ptr<SendSignal> done;  // send only; the sender waits on it
};

struct AcceptContext {
    const sockaddr* local = nullptr;
    const sockaddr* remote = nullptr;
    std::uint32_t transferred = 0;
    SocketRef listener;
    SocketRef accepted;  // the socket being accepted into
    char buffer[kRecvBufferSize] = {};
};

struct IoRequest : kova::io::Overlapped {
    IoRequest(int type, std::shared_ptr<OTcpSession> owner)
        : operation(type), session(std::move(owner)) {}

    const int operation;
    std::shared_ptr<OTcpSession> session;
    TransferContext transfer;               // send and receive
    std::unique_ptr<AcceptContext> accept;  // accept only
};

}  // namespace wirelane
