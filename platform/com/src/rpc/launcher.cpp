// Starting local servers.
#include "rpc/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

HRESULT startServer(const std::string& command, std::chrono::milliseconds timeout) {
    std::vector<std::string> words = splitCommand(command);
    if (words.empty()) return CO_E_SERVER_EXEC_FAILURE;
    words.push_back("-Embedding");

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return CO_E_SERVER_EXEC_FAILURE;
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
        ::close(ready[0]);
        ::close(ready[1]);
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (child == 0) {
        ::setsid();
        const pid_t server = ::fork();
        if (server != 0) ::_exit(server < 0 ? 1 : 0);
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
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The server writes one byte once it is up; end of file means it ended (or could not be
    // executed) first.
    pollfd p{ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char byte = 0;
        const ssize_t n = ::read(ready[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1) hr = S_OK;
        break;
    }
    ::close(ready[0]);
    return hr;
}

}  // namespace kova::com::rpc
