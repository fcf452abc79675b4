// Socket activation: the endpoints a service manager created and passed to this process.
#include "rpc/inherited_listeners.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace kova::com::rpc {
namespace {

constexpr int kFirstInheritedFd = 3;  // the service manager's convention

// A positive number from the environment, or 0.
long environmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value > 0 ? value : 0;
}

std::string normalised(const std::string& path) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// The path a listening Unix stream socket is bound to, or empty for any other descriptor.
std::string boundPath(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) != 0 || value != 1) return {};
    len = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM) return {};
    sockaddr_un address{};
    len = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
        address.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path) ||
        address.sun_path[0] == '\0')
        return {};
    const std::size_t size = len - offsetof(sockaddr_un, sun_path);
    return std::string(address.sun_path, strnlen(address.sun_path, size));
}

// Read once: the environment names the descriptors of this process only (a child the server
// starts sees another process id and takes none), so it is left as it is.
const std::map<std::string, int>& inherited() {
    static const std::map<std::string, int> listeners = [] {
        std::map<std::string, int> found;
        if (environmentNumber("LISTEN_PID") != static_cast<long>(::getpid())) return found;
        const long count = environmentNumber("LISTEN_FDS");
        for (int fd = kFirstInheritedFd; fd < kFirstInheritedFd + count; ++fd) {
            // Programs this process starts must not inherit the endpoints in turn.
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            const std::string path = boundPath(fd);
            if (!path.empty()) found.emplace(normalised(path), fd);
        }
        return found;
    }();
    return listeners;
}

}  // namespace

int inheritedListener(const std::string& path) {
    const auto& listeners = inherited();
    if (listeners.empty()) return -1;
    const auto it = listeners.find(normalised(path));
    return it == listeners.end() ? -1 : ::fcntl(it->second, F_DUPFD_CLOEXEC, kFirstInheritedFd);
}

}  // namespace kova::com::rpc
