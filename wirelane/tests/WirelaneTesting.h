// Helpers of the library's tests: a fixture that runs each test in its own system root as the
// current folder (so "log\NetworkLog.txt" lands there) with file logging on, loopback ports and
// plain POSIX peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "NetLog.h"
#include "kova/testsupport/TempRoot.h"
#include "wirelane/ONetwork.h"

namespace wirelane::testing {

class WirelaneTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(root());
        NetLog::instance().closeFile();
        NetLog::instance().setFlags(kLogFile);
    }
    void TearDown() override {
        NetLog::instance().setFlags(0);
        NetLog::instance().closeFile();
        std::filesystem::current_path(m_previous);
    }

    std::filesystem::path logPath() const { return root() / "log" / "NetworkLog.txt"; }
    std::string logText() const {
        std::ifstream in(logPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int logCount(const std::string& text) const {
        const std::string all = logText();
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

  private:
    std::filesystem::path m_previous;
};

inline tNetSession sessionOf(int type, int id, const char* address, int port) {
    tNetSession d{};
    d.iSessionId = id;
    d.iSessionType = type;
    d.iPort = port;
    std::strncpy(d.acIpAddress, address, sizeof d.acIpAddress - 1);
    return d;
}

// A loopback port nobody listens on right now.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A plain blocking client connected to 127.0.0.1:port, or -1.
inline int connectPeer(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain listener on 127.0.0.1 with its port in *port, or -1.
inline int listenPeer(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Reads exactly `length` bytes with a time-out per read; false otherwise.
inline bool readExactly(int fd, char* buffer, std::size_t length, int timeoutMs = 5000) {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace wirelane::testing
