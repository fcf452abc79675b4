// select-style waits over sockets, with Winsock's meaning of readable, writable and exception.
#include <poll.h>

#include <vector>

#include "IoObject.h"
#include "kova/io/socket.h"
#include "socket_internal.h"

namespace kova::io {

namespace {

// What a socket answers after poll() said `revents`, in Winsock's terms. Lock held.
void answer(detail::IoObject& o, short revents, SelectEntry& e) {
    auto& s = o.socket;
    if (s.connecting) detail::resolveConnect(o);
    const bool connectFailed = !s.connected && s.connectOutcome && *s.connectOutcome != 0;
    if (connectFailed) {
        // A connect that failed is an exception, never readable or writable.
        e.exceptReady = e.wantExcept;
        return;
    }
    if (s.connecting) return;
    e.readReady = e.wantRead && (revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP));
    e.writeReady = e.wantWrite && (revents & POLLOUT) && (s.connected || s.type != SOCK_STREAM);
    e.exceptReady = e.wantExcept && (revents & POLLPRI);
}

}  // namespace

int selectSockets(std::span<SelectEntry> entries, std::uint32_t timeoutMs) {
    std::vector<pollfd> fds(entries.size());
    std::vector<std::shared_ptr<detail::IoObject>> objects(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        e.readReady = e.writeReady = e.exceptReady = false;
        objects[i] = e.socket ? e.socket->object() : nullptr;
        if (!objects[i]) {
            setLastError(err::kWsaEnotsock);
            return -1;
        }
        detail::ObjectLock lock(*objects[i]);
        if (objects[i]->fd < 0 || objects[i]->kind != detail::ObjectKind::Socket) {
            setLastError(err::kWsaEnotsock);
            return -1;
        }
        short events = 0;
        if (e.wantRead) events |= POLLIN | POLLRDHUP;
        // A connect in progress ends in writability (success) or an error (failure).
        if (e.wantWrite || (e.wantExcept && objects[i]->socket.connecting)) events |= POLLOUT;
        if (e.wantExcept) events |= POLLPRI;
        fds[i] = pollfd{objects[i]->fd, events, 0};
    }
    const int timeout = timeoutMs == sync::kInfinite ? -1 : static_cast<int>(timeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left =
            timeout < 0
                ? -1
                : static_cast<int>(std::max<std::int64_t>(
                      0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())
                             .count()));
        const int n = ::poll(fds.data(), fds.size(), left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            setLastError(wsaErrorFromErrno(errno));
            return -1;
        }
        int ready = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!fds[i].revents) continue;
            detail::ObjectLock lock(*objects[i]);
            if (objects[i]->fd >= 0) answer(*objects[i], fds[i].revents, entries[i]);
            if (entries[i].readReady || entries[i].writeReady || entries[i].exceptReady)
                ++ready;
            else
                fds[i].fd = -1;  // woke for what Winsock does not count (it would again): drop it
            fds[i].revents = 0;
        }
        if (ready > 0 || n == 0) return ready;
        if (timeout >= 0 && Clock::now() >= deadline) return 0;
    }
}

}  // namespace kova::io
