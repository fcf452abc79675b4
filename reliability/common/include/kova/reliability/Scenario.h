// The frame of a fault or load scenario program: its command line, its own system root, where
// the programs it starts live, and the report it prints (Markdown, so that figures can be pasted
// into docs/reliability.md as they are).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kova::reliability {

struct ScenarioOptions {
    bool quick = false;                // a short run, as CTest makes under the sanitizers
    std::chrono::seconds duration{0};  // how long the load lasts
    std::filesystem::path reportFile;  // where the report is written besides stdout
    bool keepRoot = false;             // leave the system root behind to look at it
};

// Reads `--quick`, `--seconds N`, `--report FILE` and `--keep`; `fullSeconds` and `quickSeconds`
// are the durations without `--seconds`. A bad command line prints the usage and exits 2.
ScenarioOptions parseOptions(int argc, char** argv, std::chrono::seconds fullSeconds,
                             std::chrono::seconds quickSeconds);

// A fresh system root under $TMPDIR for the whole scenario (KOVA_ROOT points at it for this
// process and every child it starts), removed at the end unless kept.
class ScenarioRoot {
  public:
    explicit ScenarioRoot(bool keep = false);
    ~ScenarioRoot();
    ScenarioRoot(const ScenarioRoot&) = delete;
    ScenarioRoot& operator=(const ScenarioRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool keep_;
};

// The folder of this program: the servers, simulators and tools are built beside it.
std::filesystem::path binDir();

// What a scenario found: text, tables of figures, and the criteria it checked. The program's
// exit code is 0 only when every criterion held.
class Report {
  public:
    explicit Report(std::string title);

    void text(const std::string& paragraph);
    void table(const std::vector<std::string>& header);
    void row(const std::vector<std::string>& cells);
    // Records a criterion; a failed one makes the scenario fail.
    void check(bool held, const std::string& what);
    bool passed() const { return passed_; }

    // Prints the report, writes it to the options' report file when one is named, and returns
    // the exit code.
    int finish(const ScenarioOptions& options) const;

  private:
    std::string body_;
    bool passed_ = true;
};

// 12345678 -> "12,345,678"; 0.5 -> "0.50" with `decimals` places.
std::string grouped(unsigned long long value);
std::string fixed(double value, int decimals = 2);

class MemoryWatch;
// Checks that `memory` (of `whose`: "the server") does not grow under steady load; in a sanitizer
// build, whose allocator keeps freed memory for a while, says so instead of judging.
void checkMemorySteady(Report& report, const MemoryWatch& memory, const std::string& whose);

// The machine's load average over 1, 5 and 15 minutes, "9.52 6.69 4.02": what a figure measured
// on shared cores has to be read with.
std::string loadAverage();

}  // namespace kova::reliability
