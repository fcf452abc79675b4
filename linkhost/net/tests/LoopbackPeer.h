// A TCP peer on the loopback interface for the socket and channel tests, on plain system
// sockets: it listens on a port of its own, accepts every connection, keeps what each brings,
// and sends, echoes or drops connections on request. One thread serves all connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linkhost::testing {

// A port that was free a moment ago (for a listening port the code under test opens).
inline std::uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// A plain client connection to a local port (-1 when refused).
inline int ConnectTo(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

inline void SendAll(int s, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Closes with a reset instead of an orderly close.
inline void Reset(int s) {
    linger l{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
}

class LoopbackPeer {
  public:
    explicit LoopbackPeer(bool echo = false) : m_echo(echo) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 16);
        socklen_t n = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackPeer() {
        m_stop = true;
        if (::write(m_wake[1], "x", 1) != 1) {
        }
        m_thread.join();
        for (int s : m_connections)
            if (s >= 0) ::close(s);
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    std::uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }
    // Connections open now.
    int Open() {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (int s : m_connections) n += s >= 0;
        return n;
    }
    // Everything received so far, all connections in arrival order.
    std::string Received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::size_t ReceivedCount() {
        std::lock_guard lock(m_mutex);
        return m_received.size();
    }
    // Sends on the newest open connection.
    void Send(const std::string& bytes) {
        const int s = Newest();
        if (s >= 0) SendAll(s, bytes);
    }
    // Closes every open connection, orderly or with a reset. The serving thread does it: a
    // descriptor that a poll still watches would not close before the poll returns.
    void DropAll(bool reset = false) {
        std::unique_lock lock(m_mutex);
        m_drop = reset ? 2 : 1;
        if (::write(m_wake[1], "d", 1) != 1) {
        }
        m_dropped.wait(lock, [&] { return m_drop == 0; });
    }

  private:
    int Newest() {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it)
            if (*it >= 0) return *it;
        return -1;
    }
    void DropIfAsked() {
        std::lock_guard lock(m_mutex);
        if (m_drop == 0) return;
        char wake[16];
        if (::read(m_wake[0], wake, sizeof wake) < 0) {
        }
        for (int& s : m_connections) {
            if (s < 0) continue;
            m_drop == 2 ? Reset(s) : (void)::close(s);
            s = -1;
        }
        m_drop = 0;
        m_dropped.notify_all();
    }
    void Serve() {
        char buffer[65536];
        while (!m_stop) {
            DropIfAsked();
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            {
                std::lock_guard lock(m_mutex);
                for (int s : m_connections)
                    if (s >= 0) fds.push_back({s, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[1].revents & POLLIN) {
                const int s = ::accept(m_listener, nullptr, nullptr);
                if (s >= 0) {
                    std::lock_guard lock(m_mutex);
                    m_connections.push_back(s);
                    ++m_accepted;
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                std::lock_guard lock(m_mutex);
                auto at = std::find(m_connections.begin(), m_connections.end(), fds[i].fd);
                if (at == m_connections.end()) continue;  // dropped meanwhile
                if (n <= 0) {
                    ::close(*at);
                    *at = -1;
                    continue;
                }
                m_received.append(buffer, static_cast<std::size_t>(n));
                if (m_echo) SendAll(*at, std::string(buffer, static_cast<std::size_t>(n)));
            }
        }
    }

    const bool m_echo;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::condition_variable m_dropped;
    int m_drop = 0;                  // 1 close, 2 reset: asked of the serving thread
    std::vector<int> m_connections;  // -1 once closed
    std::string m_received;
    std::thread m_thread;
};

}  // namespace linkhost::testing
