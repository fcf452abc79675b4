// Test helper: child processes for the registry's multi-process tests, either a forked copy of
// the test running a function or a program run with its output captured in files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kova::registry::testing {

// Forks; the child runs `body` and ends with its result as exit status (without running the
// parent's exit handlers). Returns the child's pid.
pid_t forkChild(const std::function<int()>& body);

// Waits for a child; its exit status, or -1 when it did not exit normally.
int waitChild(pid_t pid);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, standard input from /dev/null (so it is no terminal), standard
// output and error captured through files in `scratchDir`.
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& scratchDir);

// Starts `program` like runProgram without waiting; returns its pid, output discarded.
pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kova::registry::testing
