// The live socket of the viewer. Packets are read on the caller's thread only, so a record is
// handled in arrival order and the sender's answer is written after its handler has returned.
#include "tailscope/LiveSocketServer.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tailscope/send.h"

namespace tailscope {

namespace {

// Rejects a path of sun_path's size or longer, because the copy below also needs one byte for the
// terminating zero: with Linux's 108-byte sun_path, 107 characters is the longest path accepted.
bool fillAddress(const std::filesystem::path& path, sockaddr_un* addr) {
    const std::string s = path.string();
    if (s.size() >= sizeof addr->sun_path) return false;
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, s.c_str(), s.size() + 1);
    return true;
}

// The folder must be ours and closed to others, or another user could swap the socket.
bool preparePrivateFolder(const std::filesystem::path& dir, std::string* error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails S_ISDIR. The
    // owner must be the effective user, whether the folder was just made or already existed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = dir.string() + " is not a folder of this user";
        return false;
    }
    // Any group or other permission bit on an existing folder is removed; a folder already at 0700
    // is left as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        *error = "cannot make " + dir.string() + " private";
        return false;
    }
    return true;
}

// A connect that succeeds means a live listener holds the path. A socket file with no listener
// behind it refuses the connection, so listen goes on and unlinks that file.
bool anotherViewerAnswers(const sockaddr_un& addr) {
    kova::fs::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe &&
           ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

std::unique_ptr<LiveSocketServer> LiveSocketServer::listen(const std::filesystem::path& path,
                                                           std::string* error) {
    std::string ignored;
    // Callers may pass no error string; messages then go to a local string that is thrown away.
    if (error == nullptr) error = &ignored;
    sockaddr_un addr{};
    if (!fillAddress(path, &addr)) {
        *error = "socket path too long: " + path.string();
        return nullptr;
    }
    if (!preparePrivateFolder(path.parent_path(), error)) return nullptr;
    // This check runs before the unlink below, so a running viewer's socket file is never removed
    // from under it.
    if (anotherViewerAnswers(addr)) {
        *error = "another viewer already listens on " + path.string();
        return nullptr;
    }
    ::unlink(path.c_str());

    // The listener is non-blocking, so acceptWaiting can call accept4 until it fails and never
    // waits.
    kova::fs::UniqueFd listener(
        ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // The socket file is created 0600: umask 077 around bind leaves no window for others.
    const mode_t old = ::umask(077);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErrno = errno;
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 64) != 0) {
        *error = "cannot listen on " + path.string() + ": " + std::strerror(bindErrno);
        return nullptr;
    }
    kova::fs::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener.get();
    // The listener is in the epoll set, so pump sees new connections as events on the listener's
    // descriptor.
    if (!epoll || ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &ev) != 0) {
        *error = std::string("epoll: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<LiveSocketServer>(
        new LiveSocketServer(path, std::move(listener), std::move(epoll)));
}

LiveSocketServer::LiveSocketServer(std::filesystem::path path, kova::fs::UniqueFd listener,
                                   kova::fs::UniqueFd epoll)
    : path_(std::move(path)), listener_(std::move(listener)), epoll_(std::move(epoll)) {}

// Removes the socket file that listen bound, so the next viewer finds no file at the path.
LiveSocketServer::~LiveSocketServer() {
    ::unlink(path_.c_str());
}

// Takes every connection waiting on the listener and stops at the first accept4 failure, which is
// the normal end once the queue is empty.
void LiveSocketServer::acceptWaiting() {
    for (;;) {
        kova::fs::UniqueFd conn(
            ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the connecting process's uid. Peers of another user, and any
        // connection beyond kMaxConnections, are counted and dropped.
        if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid() || connections_.size() >= kMaxConnections) {
            ++refusedPeers_;
            continue;  // closing the connection is the refusal
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = conn.get();
        // If the connection cannot be watched it is dropped, because a connection that pump never
        // sees could never be served.
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, conn.get(), &ev) != 0) continue;
        connections_.push_back(std::move(conn));
    }
}

// Returns whether the connection should stay open; *handled reports whether the handler ran.
// EAGAIN and EINTR keep the connection; a zero-length read means the peer closed it.
bool LiveSocketServer::readPacket(int fd, const Handler& handler, bool* handled) {
    *handled = false;
    alignas(LiveLogRecord) char buffer[kLiveRecordSize + 1];
    // With MSG_TRUNC, recv reports the packet's full length even when that is more than the
    // buffer. Any packet that is not exactly one record long therefore reaches the decoder with a
    // size other than kLiveRecordSize and is rejected.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return false;
    const auto record = decodeLivePayload(buffer, static_cast<std::size_t>(n));
    char answer = kAnswerRejected;
    if (record) {
        handler(*record);
        *handled = true;
        answer = kAnswerHandled;
    } else {
        ++droppedPayloads_;
    }
    // The sender gets one byte, handled or rejected. If that byte cannot be sent, the caller
    // closes the connection.
    return ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

// The descriptor is taken out of the epoll set while it is still open. Erasing its UniqueFd then
// ends the connection, in the same way acceptWaiting refuses peers.
void LiveSocketServer::closeConnection(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    std::erase_if(connections_, [fd](const kova::fs::UniqueFd& c) { return c.get() == fd; });
}

// Handles at most `budget` records and never blocks, because the wait timeout is 0. New
// connections and rejected packets do not count toward the budget. Events left unread once the
// budget is reached are reported again by the next epoll_wait, since watching is level-triggered.
std::size_t LiveSocketServer::pump(const Handler& handler, std::size_t budget) {
    std::size_t count = 0;
    epoll_event events[32];
    while (count < budget) {
        const int n = ::epoll_wait(epoll_.get(), events, 32, 0);
        if (n <= 0) break;
        for (int i = 0; i < n && count < budget; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener_.get()) {
                acceptWaiting();
                continue;
            }
            bool handled = false;
            const bool keep = readPacket(fd, handler, &handled);
            if (handled) ++count;
            // A hang-up or error closes the connection after its last packet has been read, so a
            // record sent just before the peer closed is still handled.
            if (!keep || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) closeConnection(fd);
        }
    }
    return count;
}

}  // namespace tailscope
