// ser2net as the benchmark's reference: its own daemon on a private YAML configuration (the
// format ser2net 4 reads) that bridges a free TCP port on the loopback to one tty, started by
// the benchmark and ended by it (SIGTERM), never the system's service. The tty is left as it is:
// ser2net sets the line up itself when a client connects, as it would a real port.
// For benchmark programs only.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kova/bench/Spawn.h"

namespace kova::bench {

inline std::string ser2netProgram() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/sbin/ser2net"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// A connected TCP client of the loopback, blocking, Nagle off (each block goes out at once).
inline int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

class Ser2netBridge {
  public:
    // Starts ser2net bridging a free loopback port to `tty` at `baud`, its files in `dir`.
    // running() says whether it came up; problem() why not.
    Ser2netBridge(const std::filesystem::path& dir, const std::filesystem::path& tty,
                  std::uint32_t baud) {
        const std::string program = ser2netProgram();
        if (program.empty()) {
            problem_ = "ser2net is not installed (scripts/install-deps installs it)";
            return;
        }
        port_ = freePort();
        if (port_ <= 0) {
            problem_ = "no free TCP port on the loopback";
            return;
        }
        std::filesystem::create_directories(dir);
        const auto config = dir / "ser2net.yaml";
        // "local": no modem-line control (a pseudo-terminal has none); no banner, raw TCP.
        std::ofstream(config) << "%YAML 1.1\n---\n"
                              << "connection: &bench\n"
                              << "  accepter: tcp,127.0.0.1," << port_ << "\n"
                              << "  enable: on\n"
                              << "  connector: serialdev," << tty.string() << "," << baud
                              << "n81,local\n"
                              << "  options:\n"
                              << "    kickolduser: true\n";
        // -n: stay in the foreground (a child of ours); -u: no UUCP lock files outside `dir`.
        pid_ = spawn(
            {program, "-n", "-u", "-c", config.string(), "-P", (dir / "ser2net.pid").string()});
        if (pid_ < 0) {
            problem_ = "ser2net could not be started";
            return;
        }
        // Up when it accepts a connection (the probe's own connection is dropped at once).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const int fd = connectLoopback(port_); fd >= 0) {
                ::close(fd);
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                problem_ = "ser2net ended at start (see its messages above)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        problem_ = "ser2net did not accept connections within 20 s";
    }

    ~Ser2netBridge() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        waitFor(pid_);
    }

    Ser2netBridge(const Ser2netBridge&) = delete;
    Ser2netBridge& operator=(const Ser2netBridge&) = delete;

    bool running() const { return pid_ > 0 && problem_.empty(); }
    const std::string& problem() const { return problem_; }
    int port() const { return port_; }

  private:
    // A port the kernel had free a moment ago (bound and released again).
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
            port = ntohs(addr.sin_port);
        ::close(fd);
        return port;
    }

    pid_t pid_ = -1;
    int port_ = -1;
    std::string problem_;
};

}  // namespace kova::bench
