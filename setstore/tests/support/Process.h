// Test helpers for other processes: running a program to completion with its output, and a
// child kept running with pipes on its standard input and output (for the lock holder).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace setstore::test {

struct ProgramResult {
    int exitCode = -1;  // -signal when killed
    std::string out;
    std::string err;
};

// Runs argv[0] with the test's environment (its KOVA_ROOT) and waits for its end.
ProgramResult runProgram(const std::vector<std::string>& argv);

// A child process with its standard input and output connected to the test. Killed and reaped
// by the destructor if still running.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool writeLine(const std::string& line);
    // The next line of output (without its line end); empty on time-out or end of output.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the end (closing its input first); the exit code, or -signal.
    int wait();

  private:
    pid_t pid_ = -1;
    int in_ = -1;   // the child's standard input
    int out_ = -1;  // the child's standard output
    std::string buffered_;
};

}  // namespace setstore::test
