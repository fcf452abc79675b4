// The Linkhost trace log (comlog.txt) on a full disk: lines traced while the disk is full may be
// lost, but the file must hold only whole lines (no line cut short, none glued to a fragment),
// the lines written before must stay, the loss must be stated in the file once writing resumes,
// and lines traced after space returned must be there.
#include <regex>
#include <set>

#include "FullDisk.h"
#include "linkhost/runtime/trace.h"

namespace kova::reliability::storage {

namespace {

constexpr int kBaselineLines = 300;
constexpr int kLinesPerLevel = 400;  // about 40 kB, more than the free space at any level
constexpr int kLinesAfter = 100;
const std::string kFiller(64, 'f');

void traceLines(const std::filesystem::path& file, int first, int count) {
    linkhost::TraceOpen(file.c_str(), 0xF, 0);
    for (int n = first; n < first + count; ++n)
        linkhost::TraceSystem("rel line %06d %s", n, kFiller.c_str());
    linkhost::TraceClose();  // the writer has tried every queued line when this returns
}

}  // namespace

StoreOutcome fullDiskTrace(SmallDisk& disk, const std::filesystem::path& file,
                           const FillLevels& levels) {
    StoreOutcome out{"trace log (comlog.txt)"};
    std::filesystem::create_directories(file.parent_path());
    traceLines(file, 0, kBaselineLines);
    int next = kBaselineLines;
    for (const std::size_t left : levels) {
        disk.fill(left);
        traceLines(file, next, kLinesPerLevel);
        next += kLinesPerLevel;
        out.attempts += kLinesPerLevel;
        disk.release();
    }
    const int firstAfter = next;
    traceLines(file, firstAfter, kLinesAfter);

    const std::string text = readWhole(file);
    static const std::regex kLine(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\](SYSTEM|ERROR|WARNING|INFO): (.*)\r$)");
    static const std::regex kOurs(R"(^rel line (\d{6}) (.*)$)");
    std::set<int> seen;
    int broken = 0;
    long long noticed = 0;  // records the notices say were lost
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool cut = end == std::string::npos;
        if (cut) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::smatch m, ours;
        if (cut || !std::regex_match(line, m, kLine)) {
            ++broken;
            out.fault("not a whole line: \"" + line.substr(0, 120) + "\"");
            continue;
        }
        const std::string body = m[2];
        if (std::regex_match(body, ours, kOurs)) {
            if (ours[2] != kFiller) {
                ++broken;
                out.fault("a line cut short: \"" + line.substr(0, 120) + "\"");
            } else {
                seen.insert(std::stoi(ours[1]));
            }
        } else if (body.find("could not be written") != std::string::npos) {
            noticed += std::stoll(body);
            if (out.errorSeen.empty()) out.errorSeen = "\"" + body + "\"";
        }
    }
    for (int n = 0; n < kBaselineLines; ++n)
        if (!seen.count(n)) {
            out.oldIntact = false;
            out.fault("line " + std::to_string(n) + ", written before the disk was full, is gone");
            break;
        }
    for (int n = kBaselineLines; n < firstAfter; ++n) ++(seen.count(n) ? out.stored : out.refused);
    out.resumed = true;
    for (int n = firstAfter; n < firstAfter + kLinesAfter; ++n) out.resumed &= seen.count(n) > 0;
    if (!out.resumed) out.fault("lines traced after space returned are missing");
    if (broken > 0) out.oldIntact = false;
    // The notices also count the log's own lines (its writer thread's start) lost meanwhile.
    if (noticed < out.refused) {
        out.oldIntact = false;
        out.fault("the notices count " + std::to_string(noticed) + " lost lines, " +
                  std::to_string(out.refused) + " are missing");
    }
    if (out.refused > 0 && out.errorSeen.empty()) {
        out.errorSeen = "none";
        out.fault(std::to_string(out.refused) +
                  " lines were lost while the disk was full and the file does not say so");
    }
    return out;
}

}  // namespace kova::reliability::storage
