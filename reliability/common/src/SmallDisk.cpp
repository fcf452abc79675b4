// A tmpfs that can be filled to the last byte, in a mount namespace of the scenario's own.
#include "kova/reliability/SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kova::reliability {

namespace {

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    // The stream's state after the flush tells whether the write to the /proc file was accepted.
    return static_cast<bool>(out);
}

std::string errorText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> enterPrivateMountNamespace() {
    if (::geteuid() != 0) {
        // The ids are read before unshare, because inside a new user namespace without a mapping
        // they read as the overflow id.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return errorText("no user namespace (not root)");
        // An unprivileged process must deny setgroups before it may write gid_map; each map makes
        // root inside the namespace this user outside it.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return std::string("cannot map this user in the user namespace");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return errorText("unshare(CLONE_NEWNS)");
    }
    // Mounts made from here on must not propagate back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errorText("making / private");
    return std::nullopt;
}

std::optional<std::string> enterPrivateMountNamespace(int argc, char** argv) {
    auto why = enterPrivateMountNamespace();
    // Only when moving in-process fails does the restart below come into play.
    if (!why) return why;
    constexpr const char* kMark = "KOVA_RELIABILITY_PRIVATE_MOUNTS";
    // The mark is set before the exec and inherited by the restarted copy, so that copy does not
    // restart itself again.
    if (std::getenv(kMark)) return std::nullopt;  // started again under unshare(1): inside already
    ::setenv(kMark, "1", 1);
    std::vector<const char*> args{"unshare", "--mount", "--propagation", "private"};
    // Without root, unshare(1) also maps this user to root, as the in-process path does.
    if (::geteuid() != 0) args.push_back("--map-root-user");
    args.push_back("--");
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return *why + "; cannot find this program: " + ec.message();
    // The program is started from its /proc/self/exe path, followed by the original arguments.
    args.push_back(self.c_str());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", const_cast<char* const*>(args.data()));
    ::unsetenv(kMark);
    // execvp returns only on failure; the mark has been cleared and both reasons are given.
    return *why + "; unshare(1): " + std::strerror(errno);
}

SmallDisk::SmallDisk(std::filesystem::path mountPoint, std::size_t bytes)
    : mountPoint_(std::move(mountPoint)), filler_(mountPoint_ / ".filler") {
    std::filesystem::create_directories(mountPoint_);
    // size= caps the tmpfs at `bytes`, which is what lets fill() use up all of it.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("kova-small-disk", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0)
        throw std::runtime_error(errorText("mounting a tmpfs on " + mountPoint_.string()));
}

// A lazy unmount detaches the tmpfs even while files on it are still open.
SmallDisk::~SmallDisk() {
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

void SmallDisk::fill(std::size_t leaveBytes) {
    const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(errorText("creating " + filler_.string()));
    std::vector<char> block(4096, 'F');
    // Free space is read again on each pass, so the last write is cut to the room left above
    // `leaveBytes`; O_APPEND lets a second fill add to the same filler.
    while (freeBytes() > leaveBytes) {
        const std::size_t room = freeBytes() - leaveBytes;
        const std::size_t chunk = std::min(block.size(), room);
        if (::write(fd, block.data(), chunk) <= 0) break;  // ENOSPC: full
    }
    ::close(fd);
}

void SmallDisk::release() {
    ::unlink(filler_.c_str());
}

std::size_t SmallDisk::freeBytes() const {
    struct statvfs fs {};
    // A failed statvfs reports 0 free bytes, which also ends fill()'s loop.
    if (::statvfs(mountPoint_.c_str(), &fs) != 0) return 0;
    return static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace kova::reliability
