// Accepting clients on the endpoints of this process's class objects.
#include "rpc/server_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "rpc/connection.h"
#include "rpc/runtime.h"

namespace kova::com::rpc {

ServerHost& ServerHost::instance() {
    static ServerHost host;  // outlives the acceptor thread (see Runtime::Runtime)
    return host;
}

// The eventfd counter is the acceptor's wake-up channel: each write adds to it and one read drains
// it, so several endpoint changes between two polls cost one wake-up.
ServerHost::ServerHost() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServerHost::~ServerHost() {
    ::close(wakeFd_);
}

// Listens before taking the lock, then publishes the endpoint under its CLSID text. Reopening a
// CLSID replaces the entry and queues the old listener for the acceptor to close. Only the first
// open while no acceptor runs spawns the thread; the rest just wake it so it rebuilds its poll
// set.
HRESULT ServerHost::openEndpoint(const CLSID& clsid) {
    const std::string key = toString(clsid);
    const auto group = endpointGroup(clsid);
    Endpoint e;
    const HRESULT hr = listenEndpoint(endpointPath(clsid), group, &e.listener);
    if (FAILED(hr)) return hr;
    e.group = group;
    bool startAcceptor = false;
    {
        std::lock_guard lock(mutex_);
        if (auto old = endpoints_.find(key); old != endpoints_.end())
            retired_.push_back(old->second.listener.fd);
        endpoints_[key] = e;
        // Setting the flag under mutex_ lets only one caller spawn the thread; acceptLoop clears
        // it under the same lock when the map is empty.
        if (!acceptorRunning_) acceptorRunning_ = startAcceptor = true;
    }
    if (startAcceptor && !Runtime::instance().spawn([this] { acceptLoop(); })) {
        std::lock_guard lock(mutex_);
        acceptorRunning_ = false;
        return E_OUTOFMEMORY;
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return S_OK;
}

// Unknown CLSIDs are ignored. The listener fd is not closed here, because the acceptor may be
// polling it; it is queued in retired_ and the acceptor is woken.
void ServerHost::closeEndpoint(const CLSID& clsid) {
    {
        std::lock_guard lock(mutex_);
        auto it = endpoints_.find(toString(clsid));
        if (it == endpoints_.end()) return;
        // New clients stop finding it at once; the acceptor closes the socket itself.
        unlinkListener(it->second.listener);
        retired_.push_back(it->second.listener.fd);
        endpoints_.erase(it);
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

// The connection set is swapped out under the lock and closed after the lock is released. The
// close hook set in accept locks mutex_ itself, and after the swap its erase finds nothing.
void ServerHost::closeAll() {
    std::set<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, e] : endpoints_) {
            unlinkListener(e.listener);
            retired_.push_back(e.listener.fd);
        }
        endpoints_.clear();
        open.swap(connections_);
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    for (auto& c : open) c->close();
}

// Runs at most once per process. KOVA_COM_READY_FD must be a whole decimal number of at least 3,
// so standard streams are never written or closed: "7" writes one byte to fd 7 and closes it,
// while "7x" or "2" does nothing.
void ServerHost::signalReady() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv("KOVA_COM_READY_FD");
        if (!text) return;
        char* end = nullptr;
        const long fd = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || fd < 3) return;
        const char ready = 'R';
        (void)!::write(static_cast<int>(fd), &ready, 1);
        ::close(static_cast<int>(fd));
    });
}

// Each pass rebuilds the poll list under the lock. Slot 0 is the eventfd with no group, and slot i
// pairs listener i with its group. With no endpoints left the thread clears acceptorRunning_ and
// ends; a later openEndpoint starts a new one.
void ServerHost::acceptLoop() {
    for (;;) {
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        std::vector<std::optional<gid_t>> groups{std::nullopt};
        {
            std::lock_guard lock(mutex_);
            for (int fd : retired_) ::close(fd);  // only this thread polls them
            retired_.clear();
            if (endpoints_.empty()) {
                acceptorRunning_ = false;
                return;
            }
            for (auto& [key, e] : endpoints_) {
                fds.push_back({e.listener.fd, POLLIN, 0});
                groups.push_back(e.group);
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;
        // Reading resets the eventfd counter to zero, so the next poll blocks again.
        if (fds[0].revents) {
            std::uint64_t n;
            (void)!::read(wakeFd_, &n, sizeof n);
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) accept(fds[i].fd, groups[i]);
    }
}

// A peer that peerAllowed rejects for the endpoint's group is closed at once. Accepted connections
// stay in connections_ until their close hook erases them. The hook captures only a weak pointer,
// so the connection's hook does not keep the connection alive.
void ServerHost::accept(int listenFd, std::optional<gid_t> group) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!peerAllowed(fd, group)) {
        ::close(fd);
        return;
    }
    auto connection = Connection::create(fd, Connection::Side::Server);
    {
        std::lock_guard lock(mutex_);
        connections_.insert(connection);
    }
    std::weak_ptr<Connection> weak = connection;
    connection->setCloseHook([this, weak] {
        if (auto c = weak.lock()) {
            std::lock_guard lock(mutex_);
            connections_.erase(c);
        }
    });
    if (!connection->start()) connection->close();
}

}  // namespace kova::com::rpc
