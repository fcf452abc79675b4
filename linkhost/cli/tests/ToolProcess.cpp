/*
 * Starts the tool with posix_spawn, with standard input from /dev/null, standard output into a
 * pipe the test reads and standard error into a file. readLine keeps what the pipe delivers in
 * buffered_ and hands it out one whole line at a time, within a deadline. ended and wait record
 * the exit status once in status_, and signal and the destructor check it so they never signal a
 * process already collected. runTool reads output until the pipe closes, then waits, then reads
 * the error file.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

extern char** environ;

namespace linkhost::cli::test {

ToolProcess::ToolProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& errFile)
    : errFile_(errFile) {
    int out[2];
    // If the pipe cannot be made, pid_ and out_ stay -1, so readLine returns nullopt at once and
    // wait returns -1.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so argv[0] must be a usable path to the program; a failed
    // start leaves pid_ at -1.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
}

ToolProcess::~ToolProcess() {
    // After the kill, wait reaps the child so it does not stay a zombie.
    if (pid_ > 0 && !ended()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> ToolProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // left is rounded down to whole milliseconds; once it reaches zero, nullopt is returned
        // even if more output is already in the pipe.
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll time-out or error, such as an interrupted call, loops back so the remaining time
        // is worked out again.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // At end of file, a last line with no line feed stays in buffered_; rest appends it.
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

bool ToolProcess::ended() {
    if (status_) return true;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so this gives false; it gives true only when
    // no process was started.
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return pid_ <= 0;
    // A signal death maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void ToolProcess::signal(int number) {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

int ToolProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) return -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

std::string ToolProcess::rest() {
    std::string all;
    while (auto line = readLine()) all += *line + "\n";
    // Each readLine uses the default 60 s limit, so a child that keeps the pipe open but stays
    // silent ends this loop after that time.
    return all + std::exchange(buffered_, {});
}

std::string ToolProcess::errors() const {
    std::ifstream in(errFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolRun runTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& errFile) {
    // Output is drained before wait, so a child writing more than the pipe holds cannot block
    // while the parent waits for it.
    ToolProcess tool(program, args, errFile);
    ToolRun run;
    run.out = tool.rest();
    run.code = tool.wait();
    run.err = tool.errors();
    return run;
}

}  // namespace linkhost::cli::test
