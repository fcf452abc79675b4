// Forked children that run as another user.
#include "kova/testsupport/OtherUser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kova::testsupport {

bool canRunAsOtherUser() {
    return ::geteuid() == 0;
}

int runAsNobody(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Groups and the gid are dropped before the uid, because an unprivileged process cannot
        // change them afterwards; any failure ends the child with 255.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGid) != 0 || ::setuid(kNobodyUid) != 0)
            ::_exit(255);
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A child killed by a signal yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void openPathForOthers(const std::filesystem::path& from, const std::filesystem::path& path) {
    std::filesystem::path dir = path;
    for (;;) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ::chmod(dir.c_str(), (st.st_mode & 07777) | 0001);
        // The walk stops at from, at a path with no parent, or at the filesystem root, whose
        // parent is itself.
        if (dir == from || !dir.has_parent_path() || dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
}

}  // namespace kova::testsupport
