// Forked children and spawned programs for the registry tests.
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kova::registry::testing {

pid_t forkChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // _exit skips the parent's exit handlers and the flushing of stdio buffers the child copied;
    // only the low 8 bits of body's result reach waitChild.
    if (pid == 0) ::_exit(body());
    return pid;
}

int waitChild(pid_t pid) {
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::string& outPath, const std::string& errPath) {
    // argv[0] is the program path; the strings stay in argvStore so the char pointers remain valid
    // until posix_spawn returns.
    std::vector<std::string> argvStore{program.string()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0, 1 and 2 are opened in the child only, with output files created or truncated,
    // owner-only.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so `program` must be a path; the child inherits this
    // process's environment.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
    return pid;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& scratchDir) {
    static std::atomic<int> counter{0};
    // The atomic counter gives each run, from any thread of this process, its own pair of output
    // files.
    const std::string base = (scratchDir / ("run" + std::to_string(counter++))).string();
    const pid_t pid = spawn(program, args, base + ".out", base + ".err");
    RunResult r;
    r.exitCode = waitChild(pid);
    r.out = readAll(base + ".out");
    r.err = readAll(base + ".err");
    return r;
}

pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Descriptors 1 and 2 are opened on /dev/null, so the output goes nowhere; the caller must
    // waitChild on the returned pid.
    return spawn(program, args, "/dev/null", "/dev/null");
}

}  // namespace kova::registry::testing
