// Test helper program: sends error reports with a private system log. In a mount namespace of
// its own it lays a fresh /dev (keeping /dev/shm and /dev/null, which the trace log and the
// runtime use), binds a datagram socket at /dev/log, makes COUNT error reports on the trace log
// at PATH and prints one line per datagram the system log received.
// Usage: linkhost_report_flood PATH COUNT KEEP_DIR. Exit 0 done, 77 no namespace (not root), 1
// set-up failure.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "linkhost/runtime/trace.h"

namespace {

bool privateDev(const std::string& keep) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("/dev", keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return false;
    if (::mkdir("/dev/shm", 01777) != 0) return false;
    if (::mount((keep + "/shm").c_str(), "/dev/shm", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    const int null = ::open("/dev/null", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (null < 0) return false;
    ::close(null);
    return ::mount((keep + "/null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH COUNT KEEP_DIR\n", argv[0]);
        return 1;
    }
    if (!privateDev(argv[3])) {
        std::perror("private /dev");
        return 77;
    }
    const int sink = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    if (sink < 0 || ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("/dev/log");
        return 1;
    }
    // Drained while the reports are made: a full socket would block the sender.
    std::vector<std::string> received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char datagram[4096];
        for (;;) {
            const ssize_t n = ::recv(sink, datagram, sizeof datagram, MSG_DONTWAIT);
            if (n > 0) {
                received.emplace_back(datagram, static_cast<std::size_t>(n));
            } else if (done.load()) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    const int count = std::atoi(argv[2]);
    linkhost::TraceOpen(argv[1], 0, 0);
    for (int i = 0; i < count; ++i)
        linkhost::TraceReport("flood", i, "RecvData error - %d\n", 1460);
    linkhost::TraceClose();
    done.store(true);
    reader.join();
    for (auto line : received) {
        for (char& c : line) c = c == '\n' ? ' ' : c;
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
