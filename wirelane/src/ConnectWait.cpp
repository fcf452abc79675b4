// Non-blocking connect followed by a select for writability or an exception.
#include "ConnectWait.h"

#include "kova/io/socket.h"

namespace wirelane {

// Connects a socket with a bounded wait: it makes the socket non-blocking, returns at once on an
// immediate success or a hard error, and otherwise waits in select for writability or an
// exception. The socket stays non-blocking afterwards.
kova::ErrorCode connectWithin(const kova::io::IoHandle& socket, const sockaddr_in& address,
                              std::uint32_t waitMs) {
    std::uint32_t nonBlocking = 1;
    kova::io::ioctlSocket(socket, FIONBIO, &nonBlocking);
    if (kova::io::connectSocket(socket, reinterpret_cast<const sockaddr*>(&address),
                                sizeof address))
        return 0;
    const kova::ErrorCode code = kova::lastError();
    // Would-block or pending means the connect is in progress; any other code, such as a refusal
    // seen at once, is returned directly.
    if (code != kova::err::kWsaEwouldblock && code != kova::err::kIoPending) return code;
    kova::io::SelectEntry entry;
    entry.socket = &socket;
    entry.wantWrite = true;
    entry.wantExcept = true;
    const int ready = kova::io::selectSockets({&entry, 1}, waitMs);
    if (ready < 0) return kova::lastError();
    if (ready == 0) return kova::err::kWsaEtimedout;
    // When select signals without a clean writable state, SO_ERROR gives the cause. A zero there
    // is reported as connection refused.
    if (entry.writeReady && !entry.exceptReady) return 0;
    int error = 0;
    socklen_t length = sizeof error;
    kova::io::getSockOpt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
    return error ? static_cast<kova::ErrorCode>(error) : kova::err::kWsaEconnrefused;
}

}  // namespace wirelane
