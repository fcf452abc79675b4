// The simulator programs as people run them: each publishes its line in the device map, and
// SIGTERM (a service manager) or SIGINT (Ctrl+C) ends it with exit code 0 and its link removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kova/fs.h"
#include "kova/testsupport/TempRoot.h"

extern char** environ;

namespace {

// Starts `args` with its standard output on a pipe; returns the pid (or -1) and the read end.
pid_t spawn(const std::vector<std::string>& args, int* output) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    *output = out[0];
    return pid;
}

// The first line the program prints (it prints it once its line is published).
std::string firstLine(int fd) {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0 || ::read(fd, &c, 1) != 1) break;
        line += c;
    }
    return line;
}

class SimulatorProgram : public kova::testsupport::RootedTest {};

TEST_F(SimulatorProgram, EndsWithZeroAndRemovesItsLinkOnSigtermAndSigint) {
    struct Case {
        std::vector<std::string> args;
        const char* link;
    };
    const std::string bin = kova::testsupport::buildBinDir().string();
    const Case cases[] = {{{bin + "/sim-echo", "--port", "7"}, "com7"},
                          {{bin + "/sim-vr31", "--com", "8"}, "com8"},
                          {{bin + "/sim-comboard", "--port", "9", "--channels", "10"}, "com9"}};
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(c.args[0] + " " + std::to_string(signal));
            int output = -1;
            const pid_t pid = spawn(c.args, &output);
            ASSERT_GT(pid, 0);
            EXPECT_NE(firstLine(output), "");
            EXPECT_TRUE(std::filesystem::is_symlink(kova::fs::deviceMapDir() / c.link));
            ASSERT_EQ(::kill(pid, signal), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ::close(output);  // open until the end: the program prints a summary as it goes
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_FALSE(std::filesystem::exists(
                std::filesystem::symlink_status(kova::fs::deviceMapDir() / c.link)));
        }
    }
}

}  // namespace
