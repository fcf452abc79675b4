// Running helper programs from tests.
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kova/testsupport/TempRoot.h"

extern char** environ;

namespace kova::com::test {

// Standard output and standard error share one pipe, so their text is interleaved in the order it
// was written. Failure to make the pipe returns -1000.
int runProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1000;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    // A spawn error code rc maps to -1000 - rc; rc 2 gives -1002. In that case *output is left
    // untouched.
    if (rc != 0) return -1000 - rc;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = text;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -999;
}

std::filesystem::path binDir() {
    return testsupport::buildBinDir();
}
std::filesystem::path libDir() {
    // The library folder sits next to the binary folder: <build>/bin gives <build>/lib.
    return binDir().parent_path() / "lib";
}

}  // namespace kova::com::test
