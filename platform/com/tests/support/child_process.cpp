// Helper programs run by tests.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace kova::com::test {

// The child's standard output is the write end of the pipe. O_CLOEXEC keeps both pipe ends out of
// the child except as descriptor 1. If pipe2 fails, both pid_ and out_ stay -1.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // If the spawn fails, pid_ is -1 but out_ is still set, so readLine sees end of output at once
    // and returns empty.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent closed its write end just before this, so reads see end of output once the child
    // and anything that inherited its output have ended.
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    // A child that was never collected is killed and waited for, so none is left behind as a
    // zombie.
    if (pid_ > 0 && !collected_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

// A complete line already in the buffer is returned first. Otherwise the output is read in chunks
// of up to 256 bytes until a newline arrives; at end of output or on error, whatever is buffered
// is returned, even a line with no newline.
std::string ChildProcess::readLine() {
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            std::string rest;
            rest.swap(buffer_);
            return rest;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0 && !collected_) ::kill(pid_, signal);
}

int ChildProcess::wait() {
    // -1000 means there was no child or it was already collected; -999 means the status was
    // neither a normal exit nor a signal.
    if (pid_ <= 0 || collected_) return -1000;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once this is set, kill() and the destructor leave that pid alone.
    collected_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -999;
}

bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter is taken from after the last ')', since the command name in parentheses may
    // itself contain ')'; with "12 (a) b) Z 1", close + 2 is 'Z'. A missing file, a truncated
    // text, Z (zombie) or X (dead) all count as ended.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

}  // namespace kova::com::test
