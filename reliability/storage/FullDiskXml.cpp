// A Setstore XML file on a full disk, written through setstore-cli as an administrator would:
// a commit must answer CFG_FAIL with a reason and leave the file exactly as it was (it is
// replaced through a temporary file and a rename), leave no temporary behind, and work again
// once space returns.
#include <sys/wait.h>
#include <unistd.h>

#include "FullDisk.h"
#include "kova/reliability/ChildProcess.h"
#include "kova/reliability/Scenario.h"

namespace kova::reliability::storage {

namespace {

using namespace std::chrono_literals;

constexpr int kBaselineKeys = 300;
constexpr int kAttemptsPerLevel = 3;

// exitCode stays -1 unless the child exited normally within the wait.
struct CliResult {
    int exitCode = -1;
    std::string output;
};

// Removes the old output first, so a child that writes nothing is not credited with the previous
// run's text.
CliResult run(std::vector<std::string> args, const std::filesystem::path& outputFile) {
    std::filesystem::remove(outputFile);
    ChildProcess cli(std::move(args), {}, outputFile.string());
    CliResult result;
    // A timeout or a death by signal leaves exitCode at -1.
    if (const auto status = cli.waitFor(120s); status && WIFEXITED(*status))
        result.exitCode = WEXITSTATUS(*status);
    result.output = readWhole(outputFile);
    return result;
}

// Every invocation names setstore-cli from binDir() and the XML file, then appends the command
// words.
std::vector<std::string> cli(const std::filesystem::path& file, std::vector<std::string> command) {
    std::vector<std::string> args{(binDir() / "setstore-cli").string(), "--xml", file.string()};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// The last line of the output, the reason setstore-cli gives.
std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Trailing newlines are stripped first; for example "a\nb\n\n" gives "b", and text without a
    // newline is returned whole.
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

}  // namespace

// Registers setstore.so, writes a baseline in one run, makes the full-disk writes through
// writeOnFullDisk, checks every baseline key with one getmany, then tests a write after release.
StoreOutcome fullDiskXml(SmallDisk& disk, const std::filesystem::path& file,
                         const FillLevels& levels) {
    StoreOutcome out{"XML file (Setstore)"};
    const std::filesystem::path folder = file.parent_path();
    // The program's output lives outside the small disk, so that it cannot be what fails.
    const std::filesystem::path output = std::filesystem::temp_directory_path() /
                                         ("kova-rel-xml-" + std::to_string(::getpid()) + ".out");
    std::filesystem::create_directories(folder);
    const CliResult registered = run({(binDir() / "kova-regsvr").string(), "/s",
                                      (binDir().parent_path() / "lib" / "setstore.so").string()},
                                     output);
    // Without registration nothing else can run; returning leaves resumed false, so the outcome
    // does not hold.
    if (registered.exitCode != 0) {
        out.fault("kova-regsvr failed: " + registered.output);
        return out;
    }
    // The whole baseline is one argument list of a section creation and 300 set commands, each
    // after "--", so one process start writes it.
    std::vector<std::string> baseline{"--create", "mksec", "", "Devices"};
    for (int i = 0; i < kBaselineKeys; ++i) {
        const std::vector<std::string> set{"--", "set", "Devices", "Key" + std::to_string(i),
                                           settingValue(i)};
        baseline.insert(baseline.end(), set.begin(), set.end());
    }
    if (const CliResult made = run(cli(file, baseline), output); made.exitCode != 0) {
        out.fault("cannot write the file before filling the disk: " + lastLine(made.output));
        return out;
    }
    writeOnFullDisk(
        disk, levels, file, kAttemptsPerLevel,
        [&](const std::string& key, const std::string& value) {
            FileWrite w;
            // Each attempt starts two processes: a set, and, only when it exits 0, a get.
            const CliResult r = run(cli(file, {"set", "Devices", key, value}), output);
            w.done = r.exitCode == 0;
            if (w.done) {
                const CliResult back = run(cli(file, {"get", "Devices", key}), output);
                // The value only has to appear somewhere in the get output.
                w.readsBack = back.exitCode == 0 && back.output.find(value) != std::string::npos;
            } else {
                w.error = "exit " + std::to_string(r.exitCode) + ": " + lastLine(r.output);
            }
            return w;
        },
        out);
    // Every key stored before, in one run.
    std::vector<std::string> getMany{"getmany", "Devices"};
    for (int i = 0; i < kBaselineKeys; ++i) getMany.push_back("Key" + std::to_string(i));
    const CliResult all = run(cli(file, getMany), output);
    // Stops at the first key that is missing; a failed getmany run marks the check failed already
    // at Key0.
    for (int i = 0; i < kBaselineKeys; ++i)
        if (all.exitCode != 0 || all.output.find("Key" + std::to_string(i) + "=" + settingValue(i) +
                                                 "\n") == std::string::npos) {
            out.oldIntact = false;
            out.fault("Key" + std::to_string(i) + " does not read back: exit " +
                      std::to_string(all.exitCode) + ", " + lastLine(all.output));
            break;
        }
    const std::string after(3000, 'a');
    const std::uint64_t inode = inodeOf(file);
    // The set must exit 0; for the get only its output is checked, not its exit code.
    out.resumed =
        run(cli(file, {"set", "Devices", "After", after}), output).exitCode == 0 &&
        run(cli(file, {"get", "Devices", "After"}), output).output.find(after) != std::string::npos;
    out.howWritten = howRewritten(inode, file);
    if (!out.resumed) out.fault("writing did not resume after space returned");
    // The output file lies outside the small disk, so it is removed here.
    std::filesystem::remove(output);
    return out;
}

}  // namespace kova::reliability::storage
