// A helper program run by a test: started with a pipe on its standard output, killed (and
// collected) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kova::com::test {

class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its output (without the newline); empty at end of output.
    std::string readLine();
    void kill(int signal);
    int wait();  // exit code, or -signal

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool collected_ = false;
};

// Whether a process has ended (gone, or a zombie nobody collected yet).
bool processEnded(pid_t pid);

}  // namespace kova::com::test
