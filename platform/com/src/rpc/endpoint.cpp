// Endpoint sockets: paths, permissions, credentials.
#include "rpc/endpoint.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kova/fs.h"
#include "kova/registry.h"
#include "rpc/inherited_listeners.h"

namespace kova::com::rpc {
namespace {

// Creates the directory on every call and ignores any failure to do so; a missing directory then
// surfaces later as a bind or connect error on the socket path.
std::filesystem::path runDir() {
    auto dir = fs::systemRoot() / "run" / "com";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// A socket address for `path`. Paths too long for sun_path go through the directory's
// descriptor (/proc/self/fd/N/name), which `dirFd` keeps open while the address is used.
class Address {
  public:
    // A path that fits sun_path is used as is. A longer one is rewritten as
    // "/proc/self/fd/<dirFd>/<filename>", so a 150-byte path with its directory open as descriptor
    // 5 becomes "/proc/self/fd/5/" plus the file name. If the directory cannot be opened or the
    // rewritten name is still too long, len_ stays 0 and ok() reports false.
    explicit Address(const std::string& path) {
        addr_.sun_family = AF_UNIX;
        std::string use = path;
        if (path.size() >= sizeof addr_.sun_path) {
            const auto p = std::filesystem::path(path);
            dirFd_ = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ < 0) return;
            use = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + p.filename().string();
            if (use.size() >= sizeof addr_.sun_path) return;
        }
        // The terminating NUL is copied and counted in len_.
        std::memcpy(addr_.sun_path, use.c_str(), use.size() + 1);
        len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
    }
    ~Address() {
        if (dirFd_ >= 0) ::close(dirFd_);
    }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    bool ok() const { return len_ > 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return len_; }

  private:
    sockaddr_un addr_{};
    socklen_t len_ = 0;
    int dirFd_ = -1;
};

}  // namespace

std::string endpointPath(const CLSID& clsid) {
    return (runDir() / (toString(clsid) + ".sock")).string();
}

std::string activationLockPath(const CLSID& clsid) {
    return (runDir() / (toString(clsid) + ".lock")).string();
}

// Follows CLSID to its AppID, then to that AppID's EndpointGroup name, then to a gid. A missing
// key, value or group, or an empty name, yields nullopt, which callers treat as owner-only access.
std::optional<gid_t> endpointGroup(const CLSID& clsid) {
    registry::Key classKey;
    if (registry::Key::open(registry::kClassesRoot, "CLSID\\" + toString(clsid), &classKey,
                            registry::KEY_READ) != 0)
        return std::nullopt;
    std::string appId, groupName;
    if (classKey.getString("AppID", &appId) != 0) return std::nullopt;
    registry::Key appKey;
    if (registry::Key::open(registry::kClassesRoot, "AppID\\" + appId, &appKey,
                            registry::KEY_READ) != 0 ||
        appKey.getString("EndpointGroup", &groupName) != 0 || groupName.empty())
        return std::nullopt;
    // A fixed 16 KiB buffer: a group entry too large for it makes getgrnam_r fail, and the group
    // is treated as absent.
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    if (::getgrnam_r(groupName.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->gr_gid;
}

int connectEndpoint(const std::string& path, HRESULT* hr) {
    Address address(path);
    if (!address.ok()) {
        *hr = RPC_E_DISCONNECTED;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *hr = RPC_E_DISCONNECTED;
        return -1;
    }
    int rc;
    // A signal interrupting connect is retried rather than reported as a failure.
    do {
        rc = ::connect(fd, address.get(), address.size());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        *hr = (e == ENOENT || e == ECONNREFUSED) ? S_FALSE
              : e == EACCES                      ? E_ACCESSDENIED
                                                 : RPC_E_DISCONNECTED;
        return -1;
    }
    // Only a server of this user (or root) is trusted with this user's calls.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != ::geteuid() && cred.uid != 0)) {
        ::close(fd);
        *hr = E_ACCESSDENIED;
        return -1;
    }
    *hr = S_OK;
    return fd;
}

HRESULT listenEndpoint(const std::string& path, std::optional<gid_t> group, Listener* out) {
    // A socket handed over by the service manager is used unchanged; no inode is recorded, and the
    // inherited flag keeps unlinkListener from removing it.
    if (const int inherited = inheritedListener(path); inherited >= 0) {
        out->fd = inherited;
        out->path = path;
        out->inherited = true;
        return S_OK;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return E_FAIL;
    // Bind under a private name, set the permissions, then rename into place, so the endpoint
    // never exists with looser permissions than intended.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(temp.c_str());
    Address address(temp);
    if (!address.ok() || ::bind(fd, address.get(), address.size()) != 0) {
        ::close(fd);
        return E_FAIL;
    }
    bool ok = true;
    if (group) {
        ok = ::chown(temp.c_str(), static_cast<uid_t>(-1), *group) == 0 &&
             ::chmod(temp.c_str(), 0660) == 0;
    } else {
        ok = ::chmod(temp.c_str(), 0600) == 0;
    }
    struct stat st {};
    // The inode is taken from the temporary file before the rename. Rename keeps the inode, so
    // unlinkListener can later tell this socket from a newer server's.
    ok = ok && ::listen(fd, 128) == 0 && ::stat(temp.c_str(), &st) == 0 &&
         ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        ::close(fd);
        // Any failure in chown, chmod, listen, stat or rename is reported as E_ACCESSDENIED, and
        // the temporary file is removed.
        return E_ACCESSDENIED;
    }
    out->fd = fd;
    out->path = path;
    out->inode = st.st_ino;
    return S_OK;
}

void unlinkListener(const Listener& l) {
    // The service manager keeps its socket for the next start of the server.
    if (l.inherited) return;
    struct stat st {};
    // A newer server may have put its own socket there meanwhile: leave that one alone.
    if (::stat(l.path.c_str(), &st) == 0 && st.st_ino == l.inode) ::unlink(l.path.c_str());
}

// The same user or root is always admitted. Anyone else needs a configured group, matched either
// as the peer's primary gid or among its supplementary groups.
bool peerAllowed(int fd, std::optional<gid_t> group) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (cred.uid == ::geteuid() || cred.uid == 0) return true;
    if (!group) return false;
    if (cred.gid == *group) return true;
    // Starts with room for 64 groups. On ERANGE the kernel writes the size it needs into `size`;
    // the vector is grown and the query retried once.
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
        if (errno != ERANGE) return false;
        groups.resize(size / sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return false;
    }
    // Trims the vector to the number of groups the kernel actually returned.
    groups.resize(size / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), *group) != groups.end();
}

}  // namespace kova::com::rpc
