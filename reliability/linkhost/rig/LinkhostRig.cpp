// The server copy of a scenario and what /proc tells about its processes.
#include "LinkhostRig.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kova/reliability/ChildProcess.h"
#include "kova/reliability/Scenario.h"

namespace kova::reliability::linkhost {

namespace stdfs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, which zombieOrGone and the comm check treat
// as a process gone or not the helper.
std::string readText(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A process that has ended but is not reaped yet still has its /proc entry.
bool zombieOrGone(const stdfs::path& procDir) {
    const std::string stat = readText(procDir / "stat");
    // The command name in stat sits in parentheses and may itself contain ')' or spaces, so the
    // last ')' is taken; the state letter follows ") ". E.g. "123 (linkhost) S 1 ..." has ')' at
    // 13 and 'S' at 15.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

}  // namespace

LinkhostRig::LinkhostRig(const stdfs::path& root) : root_(root) {
    server_ = root / "bin" / "linkhost";
    stdfs::create_directories(server_.parent_path());
    std::error_code ec;
    // A hard link is tried first; when it fails (for instance across file systems) the binary is
    // copied instead, and a failing copy throws.
    stdfs::create_hard_link(binDir() / "linkhost", server_, ec);
    if (ec) stdfs::copy_file(binDir() / "linkhost", server_);
    // The copy, not the built binary, is registered, and it must exit with status 0 within 60
    // seconds; a time-out or any other status throws with the status described.
    ChildProcess registration({server_.string(), "-RegServer"});
    const auto status = registration.waitFor(std::chrono::seconds(60));
    if (!status || *status != 0)
        throw std::runtime_error("linkhost -RegServer: " +
                                 (status ? ChildProcess::describe(*status) : "no end"));
}

std::set<pid_t> LinkhostRig::serverPids() const {
    std::set<pid_t> pids;
    std::error_code listing;
    // An error while listing /proc ends the scan quietly and returns the pids found so far.
    for (stdfs::directory_iterator it("/proc", listing), end; !listing && it != end;
         it.increment(listing)) {
        const std::string name = it->path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        // The exe link must equal this copy's path exactly, so processes of other copies are not
        // counted; a link that cannot be read (process gone, no permission) is skipped.
        if (stdfs::read_symlink(it->path() / "exe", ec) != server_ || ec) continue;
        // comm ends with a newline, hence the "\n" in the comparison.
        if (readText(it->path() / "comm") == "crash-helper\n" || zombieOrGone(it->path())) continue;
        // The name holds digits only, so stoi cannot meet a non-number here.
        pids.insert(std::stoi(name));
    }
    return pids;
}

std::optional<pid_t> LinkhostRig::waitForServer(std::chrono::milliseconds timeout) const {
    std::optional<pid_t> found;
    waitUntil(
        [&] {
            const auto pids = serverPids();
            // Two or more server processes do not count: waiting goes on until a single one is
            // found or the time runs out.
            if (pids.size() == 1) found = *pids.begin();
            return found.has_value();
        },
        timeout);
    return found;
}

bool LinkhostRig::waitForNoServer(std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return serverPids().empty(); }, timeout);
}

stdfs::path LinkhostRig::endpoint() const {
    return root_ / "run" / "com" / "{AACE09FA-D9C1-4744-8838-4C874E2EFD54}.sock";
}

std::string LinkhostRig::traceLog() const {
    return readText(server_.parent_path() / "comlog.txt");
}

std::string selfPath() {
    // Resolves the running binary so other roles start the very same build.
    return stdfs::read_symlink("/proc/self/exe").string();
}

std::unique_ptr<PipedChild> startDevice(std::chrono::milliseconds timeout) {
    auto device = std::make_unique<PipedChild>(
        std::vector<std::string>{selfPath(), "--device", std::to_string(kPort)});
    // The device's first line must start with "ready "; otherwise the throw destroys the
    // PipedChild, which kills and reaps the device.
    const auto line = device->readLine(timeout);
    if (!line || line->rfind("ready ", 0) != 0)
        throw std::runtime_error("the echo device did not start: " + line.value_or("no answer"));
    return device;
}

std::optional<long> openDescriptors(pid_t pid) {
    std::error_code ec;
    long count = 0;
    for (stdfs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++count;
    // A count cut short by a listing error (the process ending mid-scan) is discarded rather than
    // returned.
    if (ec) return std::nullopt;
    return count;
}

std::optional<long> descriptorsBeyondThreads(pid_t pid) {
    const auto targets = descriptorTargets(pid);
    // An empty list is taken to mean the process is gone.
    if (targets.empty()) return std::nullopt;
    const long eventfds = std::count(targets.begin(), targets.end(), "anon_inode:[eventfd]");
    std::error_code ec;
    long threads = 0;
    for (stdfs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        ++threads;
    // At most one eventfd per thread is discounted: 40 descriptors, 12 eventfds and 8 threads give
    // 40 - 8 = 32. If the task listing fails, threads stays 0 and nothing is discounted.
    return static_cast<long>(targets.size()) - std::min(eventfds, threads);
}

std::vector<std::string> descriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    for (stdfs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code gone;
        // A descriptor closed between listing and reading its link gives an empty path, kept as
        // "".
        targets.push_back(stdfs::read_symlink(it->path(), gone).string());
    }
    // Sorted so that addedDescriptors can take a set_difference of two lists.
    std::sort(targets.begin(), targets.end());
    return targets;
}

std::string addedDescriptors(const std::vector<std::string>& before,
                             const std::vector<std::string>& after) {
    std::vector<std::string> added;
    // The difference counts duplicates: three "anon_inode:[eventfd]" after against one before
    // gives two added.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    // Sockets and pipes differ by their inode: name their kind only.
    std::map<std::string, int> kinds;
    for (const auto& target : added) {
        const bool numbered = target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0;
        // "socket:[1234]" becomes "socket" and "pipe:[99]" becomes "pipe"; file paths and other
        // targets are kept whole. The map orders kinds alphabetically, e.g. "pipe x1, socket x2".
        kinds[numbered ? target.substr(0, target.find(":[")) : target]++;
    }
    std::string text;
    for (const auto& [kind, count] : kinds)
        text += (text.empty() ? "" : ", ") + kind + " x" + std::to_string(count);
    return text;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is checked before the deadline, so a zero timeout still checks once, and
        // one check may fall just after the deadline following the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

long long monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kova::reliability::linkhost
