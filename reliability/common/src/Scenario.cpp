// Command line, system root and report of a scenario program.
#include "kova/reliability/Scenario.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "kova/reliability/MemoryWatch.h"


namespace kova::reliability {

namespace {

// Exit code 2 marks a bad command line, apart from the 0 or 1 that Report::finish returns.
[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--quick] [--seconds N] [--report FILE] [--keep]\n", program);
    std::exit(2);
}

}  // namespace

ScenarioOptions parseOptions(int argc, char** argv, std::chrono::seconds fullSeconds,
                             std::chrono::seconds quickSeconds) {
    ScenarioOptions options;
    std::optional<long> seconds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--keep") {
            options.keepRoot = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(argv[++i], &end, 10);
            // The whole argument must be a positive number that fits a long: "10s", "0" or an
            // overflow all end in usage.
            if (errno != 0 || *end != '\0' || value <= 0) usage(argv[0]);
            seconds = value;
        } else if (arg == "--report" && i + 1 < argc) {
            options.reportFile = argv[++i];
        } else {
            usage(argv[0]);
        }
    }
    // --seconds wins over --quick: with 120 s full and 25 s quick, --quick gives 25 s and --quick
    // --seconds 60 gives 60 s. A repeated option keeps its last value.
    options.duration =
        seconds ? std::chrono::seconds(*seconds) : (options.quick ? quickSeconds : fullSeconds);
    return options;
}

ScenarioRoot::ScenarioRoot(bool keep) : keep_(keep) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kova-reliability-XXXXXX";
    // mkdtemp replaces the six Xs in place and creates the folder, so scenarios that run at the
    // same time get separate roots.
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
    ::setenv("KOVA_ROOT", path_.c_str(), 1);
}

ScenarioRoot::~ScenarioRoot() {
    ::unsetenv("KOVA_ROOT");
    // Only with --keep is the root left on disk, and its path is printed so that it can be found.
    if (keep_) {
        std::cerr << "system root kept: " << path_ << '\n';
        return;
    }
    std::error_code ec;
    // The error_code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path binDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

Report::Report(std::string title) {
    body_ = "### " + title + "\n\n";
}

void Report::text(const std::string& paragraph) {
    body_ += paragraph + "\n\n";
}

void Report::table(const std::vector<std::string>& header) {
    std::string line = "|", rule = "|";
    for (const auto& cell : header) {
        line += " " + cell + " |";
        // Every header cell gets a `---|` rule, so the two lines start a Markdown table that row()
        // extends.
        rule += "---|";
    }
    body_ += line + "\n" + rule + "\n";
}

void Report::row(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& cell : cells) line += " " + cell + " |";
    body_ += line + "\n";
}

void Report::check(bool held, const std::string& what) {
    // A list item straight after a table row would be read as part of the table, so a blank line
    // ends the table first.
    if (body_.size() >= 2 && body_.compare(body_.size() - 2, 2, "|\n") == 0) body_ += "\n";
    body_ += std::string(held ? "- held: " : "- FAILED: ") + what + "\n";
    // One failed check fails the report for good, and later checks cannot undo it.
    passed_ = passed_ && held;
}

int Report::finish(const ScenarioOptions& options) const {
    const std::string verdict = passed_ ? "\nResult: passed\n" : "\nResult: FAILED\n";
    std::cout << body_ << verdict << std::flush;
    if (!options.reportFile.empty()) {
        std::ofstream out(options.reportFile);
        out << body_ << verdict;
        // A report file that cannot be written fails the program even when every check held.
        if (!out) {
            std::cerr << "cannot write the report to " << options.reportFile << '\n';
            return 1;
        }
    }
    return passed_ ? 0 : 1;
}

std::string grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, every three digits: 1234567 gets one at 4 and one at 1, giving
    // "1,234,567"; three digits or fewer get none.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
    return digits;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void checkMemorySteady(Report& report, const MemoryWatch& memory, const std::string& whose) {
    // In a sanitizer build a note is written instead of a check, so the verdict does not depend on
    // the memory figures.
    if (memoryGrowthMeaningful())
        report.check(!memory.grows(), whose + "'s memory does not grow under steady load");
    else
        report.text(
            "\nMemory growth is not judged in a sanitizer build (its allocator keeps freed "
            "memory for a while).");
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace kova::reliability
