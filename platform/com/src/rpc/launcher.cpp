// Starting local servers.
#include "rpc/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

extern char** environ;

namespace kova::com::rpc {

std::vector<std::string> splitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::error_code ec;
    if (!command.empty() && command.front() != '"' && std::filesystem::is_regular_file(command, ec))
        return {command};
    std::string word;
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

namespace {

// Ends a started server that did not come up: SIGTERM, a grace period, then SIGKILL. The server
// is no child of this process (init reaps it); its pidfd tells when it has ended.
void endServer(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;  // ended already
    auto endedWithin = [pidfd](std::chrono::milliseconds wait) {
        pollfd p{pidfd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (rc > 0) return true;
            if (rc == 0 || errno != EINTR) return false;
        }
    };
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    if (!endedWithin(std::chrono::seconds(2))) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        endedWithin(std::chrono::seconds(5));
    }
    ::close(pidfd);
}

// Waits for the server's one byte saying it is up; end of file means it ended (or could not be
// executed) first.
bool awaitReady(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

}  // namespace

HRESULT startServer(const std::string& command, std::chrono::milliseconds timeout) {
    std::vector<std::string> words = splitCommand(command);
    if (words.empty()) return CO_E_SERVER_EXEC_FAILURE;
    words.push_back("-Embedding");

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return CO_E_SERVER_EXEC_FAILURE;
    // The intermediate process reports the server's process id here, so that a server that
    // never comes up can be ended.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    // Everything the child needs is prepared here: after fork it may only call
    // async-signal-safe functions.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string readyVar = "KOVA_COM_READY_FD=" + std::to_string(ready[1]);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KOVA_COM_READY_FD=", 0) != 0) envp.push_back(*e);
    envp.push_back(readyVar.data());
    envp.push_back(nullptr);

    // Fork twice so that the server belongs to no client: it outlives the client that started
    // it and is never left for that client to collect.
    const pid_t child = ::fork();
    if (child < 0) {
        for (int fd : {ready[0], ready[1], started[0], started[1]}) ::close(fd);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (child == 0) {
        ::setsid();
        const pid_t server = ::fork();
        if (server != 0) {
            if (server > 0) (void)!::write(started[1], &server, sizeof server);
            ::_exit(server < 0 ? 1 : 0);
        }
        ::close(ready[0]);
        ::fcntl(ready[1], F_SETFD, 0);  // the server inherits the write end
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            if (null != 0) ::close(null);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(started[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t server = -1;
    while (::read(started[0], &server, sizeof server) < 0 && errno == EINTR) {
    }
    ::close(started[0]);

    const bool up = awaitReady(ready[0], timeout);
    ::close(ready[0]);
    // Activation has failed; a server left running would hold its endpoint and resources for
    // nobody.
    if (!up && server > 0) endServer(server);
    return up ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace kova::com::rpc
