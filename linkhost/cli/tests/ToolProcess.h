// linkhost-cli run as a process by a test: its standard output read line by line as it comes
// (a listen prints while it runs), its standard error kept in a file, signals sent to it, its
// exit code collected; killed if still running when the object ends. Tests only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace linkhost::cli::test {

class ToolProcess {
  public:
    // Starts `program` with `args`; standard error goes to `errFile`.
    ToolProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& errFile);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The next line of standard output (without its line feed); nullopt at its end or time-out.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Whether it has ended by now (collecting it if so).
    bool ended();
    void signal(int number);
    // Waits for its end: the exit code, or 128 + the signal that ended it.
    int wait();
    // The rest of standard output, until it closes.
    std::string rest();
    std::string errors() const;

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
    std::filesystem::path errFile_;
};

// Runs the tool to its end.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};
ToolRun runTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& errFile);

}  // namespace linkhost::cli::test
