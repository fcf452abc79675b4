// The connected and the listening socket kinds.
#include "linkhost/net/ClientSocket.h"

#include "kova/io/socket.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {

using kova::ErrorCode;
namespace err = kova::err;

// Reads at most kReceiveBlock bytes with the blocking Receive and appends them to m_receiveBuffer.
// A count of 0 (peer closed) or of a failure adds nothing.
void CClientSocket::OnReceive() {
    unsigned char block[kReceiveBlock];
    const int count = Receive(block, sizeof block);
    if (count <= 0) return;
    std::uint32_t dropped = 0;
    // When the buffer is full, Write makes room by discarding its oldest bytes and reports how
    // many through dropped.
    m_receiveBuffer.Write(block, static_cast<std::uint32_t>(count), &dropped);
    if (dropped)
        TraceWarning("OnReceive: receive buffer full, %u oldest bytes dropped\r\n", dropped);
}

// Polls readability with a zero timeout. A timeout means nothing is pending, so the peer is taken
// as still there. A failed wait, or readability with zero bytes available (the peer's orderly
// close), counts as closed.
bool CClientSocket::PeerHasClosed() {
    const ErrorCode ready = WaitReady(kova::io::kFdRead, 0);
    if (ready == err::kWsaEtimedout) return false;
    return ready != err::kSuccess || BytesAvailable() == 0;
}

ErrorCode CServerSocket::StreamRead(void* buffer, std::uint32_t length, std::uint32_t* read,
                                    std::uint32_t timeoutMs, std::uint32_t,
                                    const CancelFlag* cancel) {
    // A zero length returns success at once with *read set to 0. Otherwise, no bytes from the
    // receive buffer within timeoutMs is reported as kTimeout.
    if (read == nullptr || buffer == nullptr) return err::kInvalidParameter;
    *read = 0;
    if (length == 0) return err::kSuccess;
    *read = m_receiveBuffer.Read(buffer, length, timeoutMs, cancel);
    return *read != 0 ? err::kSuccess : err::kTimeout;
}

}  // namespace linkhost
