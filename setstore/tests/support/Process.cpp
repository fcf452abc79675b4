// Spawning helper programs for the tests, with pipes.
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Passed to posix_spawn so each child inherits the test process's environment.
extern char** environ;

namespace setstore::test {

namespace {

// The pointers point into the strings of argv, so argv must outlive the returned vector. The
// trailing null ends the list, as spawn requires.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Retries waitpid when a signal interrupts it. Returns the exit status, -N for death by signal N,
// and -999 otherwise.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -999;
}

// Reads until end of file or an error other than EINTR; a read interrupted before any data loops
// without appending.
void readAll(int fd, std::string* into) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) into->append(buf, static_cast<std::size_t>(n));
}

}  // namespace

// On a pipe failure, or if the spawn fails, the result keeps exitCode -1. O_CLOEXEC keeps the
// parent's pipe ends out of the child; only the dup2'ed copies become its output and error. The
// parent closes its write ends before reading, so read reaches end of file once the child exits.
ProgramResult runProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    auto args = argvOf(argv);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path and does not search PATH, so callers pass a full path.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Standard error is small (a line or two), so reading it after standard output cannot
    // block the child.
    readAll(outPipe[0], &result.out);
    readAll(errPipe[0], &result.err);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // Only a spawned child is reaped; otherwise exitCode stays -1.
    if (rc == 0) result.exitCode = reap(pid);
    return result;
}

// Only standard input and output are piped; standard error is inherited from the test. If the
// spawn fails, the descriptors are still kept, but pid_ stays -1 and started() reports false.
Child::Child(const std::vector<std::string>& argv) {
    int inPipe[2];
    int outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    auto args = argvOf(argv);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc == 0) pid_ = pid;
}

// A child still running is killed with SIGKILL and reaped so that no zombie outlives the object.
Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(pid_);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool Child::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    // A single write; a short write counts as failure, as does a closed input.
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A complete line already buffered is returned first. Otherwise poll waits for at most the time
// left; a poll time-out or interruption loops back to the deadline check, which then returns
// empty. End of output or a read error returns empty, and any partial line stays in buffered_.
std::string Child::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const std::size_t eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return {};
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return {};
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

// Closing the input first lets a child that reads until end of input finish. Returns -1 when there
// is no child; pid_ is reset so that the destructor does not kill or reap it again.
int Child::wait() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    if (pid_ <= 0) return -1;
    const int code = reap(pid_);
    pid_ = -1;
    return code;
}

}  // namespace setstore::test
