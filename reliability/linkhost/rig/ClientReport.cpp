// Reading the loop clients' reports.
#include "ClientReport.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "LinkhostRig.h"

namespace kova::reliability::linkhost {

namespace {

// "key=value" fields of a "done" line.
std::string field(const std::string& line, const std::string& key) {
    // Finds " key=" with its leading space, so only a whole key after another word matches. The
    // value runs to the next space, or to the line's end when none follows. For "done exchanges=12
    // failed=0" and key "exchanges", at is 4 and start is 4+9+2=15, giving "12". A missing key
    // gives an empty string.
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// Empty or unparsable text counts as 0 rather than throwing, so a field a client never wrote reads
// as zero.
unsigned long long number(const std::string& text) {
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Parses one report line. "ok" and "fail" lines become timed events whose what is the rest of the
// line, without its first space. "done" fills the counts. "errors" marks the client finished,
// which is what ends collect's reading loop for it.
void take(ClientResult& r, const std::string& line) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "fail" || kind == "ok") {
        ClientEvent e;
        e.ok = kind == "ok";
        words >> e.nanos;
        std::getline(words, e.what);
        if (!e.what.empty() && e.what[0] == ' ') e.what.erase(0, 1);
        r.events.push_back(e);
    } else if (kind == "done") {
        r.exchanges = number(field(line, "exchanges"));
        r.mismatches = number(field(line, "mismatches"));
        r.failed = number(field(line, "failed"));
        const std::string longest = field(line, "longest");
        const auto colon = longest.rfind(':');
        // With no colon, substr(0, npos) keeps the whole field as the call's name and the time
        // stays 0. "SendData:250" gives "SendData" and 250 ms.
        r.longestCall = longest.substr(0, colon);
        r.longestMs = colon == std::string::npos ? 0 : std::stoll(longest.substr(colon + 1));
    } else if (kind == "errors") {
        // Skips "errors " (7 characters); a bare "errors" leaves the text empty.
        r.errors = line.size() > 7 ? line.substr(7) : "";
        r.finished = true;
    }
}

}  // namespace

// Each client is this same program run as "--client loop", given its index, its duration and its
// own latency file in folder.
LoopClients::LoopClients(int count, std::chrono::seconds duration,
                         const std::filesystem::path& folder)
    : end_(std::chrono::steady_clock::now() + duration), early_(static_cast<std::size_t>(count)) {
    const std::string self = selfPath();
    for (int i = 0; i < count; ++i) {
        latencyFiles_.push_back(folder / ("latencies-" + std::to_string(i)));
        children_.push_back(std::make_unique<PipedChild>(std::vector<std::string>{
            self, "--client", "loop", std::to_string(i), std::to_string(duration.count()),
            latencyFiles_.back().string()}));
    }
}

// All clients share one deadline and are read in order. Lines that come before a client's "ready"
// are kept in early_ so collect can parse them later. Any read that returns nothing fails the
// whole wait.
bool LoopClients::waitReady(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            const auto line = children_[i]->readLine(std::max(left, std::chrono::milliseconds(0)));
            if (!line) return false;
            if (*line == "ready") break;
            early_[i].push_back(*line);
        }
    }
    return true;
}

void LoopClients::stop() {
    // Pulls the planned end forward so that collect's grace counts from the stop.
    end_ = std::min(end_, std::chrono::steady_clock::now());
    for (auto& child : children_) child->signal(SIGTERM);
}

std::vector<ClientResult> LoopClients::collect(std::chrono::milliseconds grace) {
    std::vector<ClientResult> results(children_.size());
    const auto deadline = end_ + grace;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        ClientResult& r = results[i];
        for (const auto& line : early_[i]) take(r, line);
        while (!r.finished) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const auto line = children_[i]->readLine(std::max(left, std::chrono::milliseconds(0)));
            if (!line) break;
            take(r, *line);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A client still gets at least 1000 ms to exit even when the deadline has passed. One that
        // does not exit is recorded as -1.
        const auto status = children_[i]->waitFor(std::max(left, std::chrono::milliseconds(1000)));
        r.exitStatus = status ? *status : -1;
        std::ifstream in(latencyFiles_[i], std::ios::binary);
        std::uint32_t micros = 0;
        // The file holds raw 4-byte microsecond counts; a partial last record fails the read and
        // is dropped.
        while (in.read(reinterpret_cast<char*>(&micros), sizeof micros))
            r.latencies.add(std::chrono::microseconds(micros));
    }
    return results;
}

ClientTotals totalsOf(const std::vector<ClientResult>& results) {
    ClientTotals t;
    bool first = true;
    for (const auto& r : results) {
        t.exchanges += r.exchanges;
        t.mismatches += r.mismatches;
        t.failed += r.failed;
        // fewest starts from the first client's count instead of the default value.
        t.fewest = first ? r.exchanges : std::min(t.fewest, r.exchanges);
        t.most = std::max(t.most, r.exchanges);
        first = false;
        t.allFinished = t.allFinished && r.finished && r.exitStatus == 0;
        // On a tie, the later client's call is the one named.
        if (r.longestMs >= t.longestMs) {
            t.longestMs = r.longestMs;
            t.longestCall = r.longestCall;
        }
        t.latencies.merge(r.latencies);
    }
    return t;
}

}  // namespace kova::reliability::linkhost
