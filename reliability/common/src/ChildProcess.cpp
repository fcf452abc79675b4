// Starting, signalling and reaping the programs of a scenario.
#include "kova/reliability/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kova::reliability {

ChildProcess::ChildProcess(std::vector<std::string> args, std::vector<std::string> extraEnv,
                           const std::string& outputFile, int stdoutFd) {
    // argv[0] is both the file to run and the program's name; posix_spawn does not search PATH, so
    // it must be a path.
    if (args.empty()) throw std::runtime_error("no program to start");
    std::vector<char*> argv;
    // The pointers point into `args`, which lives until the spawn is done; exec needs the list to
    // end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets this process's whole environment, including KOVA_ROOT once ScenarioRoot has
    // set it, and then `extraEnv`.
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : extraEnv) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        // Opened in the child for its standard output: without O_CLOEXEC, which would close it
        // again at the exec and leave only standard error (the dup2 clears the flag there).
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Standard error then goes to the same file, so both of the child's streams are appended
        // there.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    }
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    // Only a child not yet reaped is killed, so a pid already waited for, and perhaps reused, is
    // not signalled; the wait, retried on EINTR, reaps it.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::running() {
    // A zero time-out makes this a single check; once it sees an exit, status_ keeps it.
    return !waitFor(std::chrono::milliseconds(0));
}

void ChildProcess::signal(int signo) {
    if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    // A pidfd lets the wait sleep until the end instead of polling.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The pidfd turns readable when the process ends, so poll sleeps at most `timeout`; without a
    // pidfd only the check below is made.
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid) return status;
    return std::nullopt;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    // The status is cached, because a second waitpid on a child already reaped would find nothing.
    if (!status_) status_ = waitForExit(pid_, timeout);
    return status_;
}

std::string ChildProcess::describe(int waitStatus) {
    if (WIFEXITED(waitStatus)) return "exit " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        return "signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
    }
    return "status " + std::to_string(waitStatus);
}

}  // namespace kova::reliability
