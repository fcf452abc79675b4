// The viewer's window (offscreen) fed live records by several senders at a set rate: records per
// second it handles, the time from a sender's call to the viewer's answer (given once the record
// is handled), the window's memory over time with its history bounded, and every record the
// viewer answered for counted in its rows.
#include <sys/resource.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "MainWindow.h"
#include "kova/reliability/Latency.h"
#include "kova/reliability/MemoryWatch.h"
#include "kova/reliability/Scenario.h"
#include "tailscope/send.h"

using namespace kova::reliability;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// The target rate is split across the senders: 10000 / 4 = 2500 records/s each, one every 400 µs.
constexpr int kSenders = 4;
constexpr double kTargetPerSecond = 10000;
// Appears only in the report text; no check uses it.
constexpr int kMaxSize = 5000;  // the history bound the starting TAILSCOPE.ini gives

// Each tally is written by one sender thread only and summed by main after all senders are joined,
// so it needs no lock.
struct SenderTally {
    std::uint64_t handled = 0;
    std::uint64_t refused = 0;  // answered "rejected" or the connection broke
    std::uint64_t noViewer = 0;
    // Holds only calls answered Handled.
    LatencyHistogram latency;
};

// Sends at `perSecond` on a fixed schedule; a sender behind its schedule sends at once, so the
// rate reached is what the viewer allows.
void send(int index, double perSecond, const std::atomic<bool>& stop, SenderTally& tally) {
    const std::string device = "sender" + std::to_string(index);
    // Example: 2500 per second gives an interval of 1/2500 s = 400 µs, converted to the clock's
    // ticks.
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / perSecond));
    auto next = std::chrono::steady_clock::now();
    // The stop flag is checked once per send, so a sender always finishes its current call before
    // it ends.
    for (std::uint64_t seq = 0; !stop; ++seq) {
        std::this_thread::sleep_until(next);  // the pace of the load, not a wait for a state
        // The schedule advances from its own previous slot, not from the current time. After a
        // slow call, sleep_until returns at once for each slot already missed, so the sender
        // catches up in a burst.
        next += interval;
        const std::string message = "live record " + std::to_string(seq) + " of " + device;
        // Only the call itself is timed; the paced sleep is left out.
        const auto start = std::chrono::steady_clock::now();
        const auto result = tailscope::sendLiveRecord("INFO", device, message);
        const auto took = std::chrono::steady_clock::now() - start;
        switch (result) {
            case tailscope::SendResult::Handled:
                ++tally.handled;
                tally.latency.add(took);
                break;
            case tailscope::SendResult::NoViewer:
                ++tally.noViewer;
                break;
            case tailscope::SendResult::Failed:
                ++tally.refused;
                break;
        }
    }
}

// User and system processor seconds of this thread (RUSAGE_THREAD) or process (RUSAGE_SELF).
std::pair<double, double> cpuSeconds(int who) {
    // getrusage's result is not checked; on failure the zeroed usage reads as 0 s.
    rusage usage{};
    ::getrusage(who, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
    const ScenarioOptions options = parseOptions(argc, argv, 180s, 15s);
    ScenarioRoot root(options.keepRoot);
    const stdfs::path folder = root.path() / "tailscope";
    const stdfs::path runtime = root.path() / "run";
    stdfs::create_directories(folder);
    stdfs::create_directories(runtime);
    // Qt expects XDG_RUNTIME_DIR to be owner-only, mode 0700.
    stdfs::permissions(runtime, stdfs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets only the program name, so it sees none of the scenario's options. The count must
    // outlive `app`, because QApplication keeps a reference to it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    Report report("tailscope_live_load: live records into the window for " +
                  std::to_string(options.duration.count()) + " s");
    tailscope::MainWindow window(folder, tailscope::liveSocketPath());
    window.show();
    const int depth = window.session().historyDepth();

    MemoryWatch memory(::getpid(), 500ms);
    std::atomic<bool> stop{false};
    std::vector<SenderTally> tallies(kSenders);
    std::vector<std::thread> senders;
    // Taken on the main thread, which runs the event loop, so the RUSAGE_THREAD difference is the
    // window's time. RUSAGE_SELF minus that difference is everything else.
    const auto windowCpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto processCpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    // `tallies` is sized before the threads start, so the references handed to them stay valid.
    for (int i = 0; i < kSenders; ++i)
        senders.emplace_back(send, i, kTargetPerSecond / kSenders, std::cref(stop),
                             std::ref(tallies[static_cast<std::size_t>(i)]));
    // The window's thread runs the event loop for the duration; the senders wait for its answers.
    std::size_t largestList = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { largestList = std::max(largestList, window.session().rowCount()); });
    // Samples the row count every 100 ms for the largest list seen.
    watch.start(100);
    QTimer::singleShot(std::chrono::milliseconds(options.duration), [&] { stop = true; });
    while (!stop) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Processor time is read here, together with the wall time, so the final drain below is
    // counted in neither.
    const auto windowCpu = cpuSeconds(RUSAGE_THREAD);
    const auto processCpu = cpuSeconds(RUSAGE_SELF);
    // Serve the senders' last records so that they can end.
    std::atomic<int> finished{0};
    // The senders are joined on another thread while the main thread keeps handling events.
    // Joining them here instead would block the loop that answers their last calls, and they could
    // never end.
    std::thread joiner([&] {
        for (auto& t : senders) t.join();
        finished = 1;
    });
    while (!finished) QApplication::processEvents(QEventLoop::AllEvents, 50);
    joiner.join();
    memory.stop();
    watch.stop();

    SenderTally total;
    for (const auto& t : tallies) {
        total.handled += t.handled;
        total.refused += t.refused;
        total.noViewer += t.noViewer;
        total.latency.merge(t.latency);
    }
    const auto& session = window.session();
    const std::size_t rows = session.rowCount();
    // An empty list gives 0. The check below expects this number to equal the count of handled
    // records.
    const std::uint64_t lastNumber = rows > 0 ? session.row(rows - 1).number : 0;

    report.text(std::to_string(kSenders) + " sender threads, each paced at " +
                grouped(static_cast<unsigned long long>(kTargetPerSecond / kSenders)) +
                " records/s (" + grouped(static_cast<unsigned long long>(kTargetPerSecond)) +
                " in all) and sending at once when behind, call tailscope::sendLiveRecord; the "
                "window runs on the offscreen platform on this program's main thread (history "
                "depth " +
                std::to_string(depth) + ", MAXSIZE " + std::to_string(kMaxSize) +
                "). The latency is the sender's call: connect, send, and the viewer's answer, "
                "which it gives once the record is in the list. Memory is this process's (the "
                "window and the senders' few threads). Load average at the end: " +
                loadAverage() + ".");
    report.table({"figure", "value"});
    report.row({"duration", fixed(seconds, 1) + " s"});
    report.row({"records handled (answered)", grouped(total.handled)});
    report.row(
        {"records/s handled", grouped(static_cast<unsigned long long>(total.handled / seconds))});
    report.row({"refused or broken / no viewer",
                grouped(total.refused) + " / " + grouped(total.noViewer)});
    report.row({"call latency", total.latency.summary()});
    report.row({"memory", memory.summary()});
    report.row({"rows in the list at the end / largest seen",
                grouped(rows) + " / " + grouped(largestList)});
    const double windowUser = windowCpu.first - windowCpuBefore.first;
    const double windowSystem = windowCpu.second - windowCpuBefore.second;
    // This covers every thread except the window's, so mostly the senders.
    const double otherUser = processCpu.first - processCpuBefore.first - windowUser;
    const double otherSystem = processCpu.second - processCpuBefore.second - windowSystem;
    report.row({"window thread busy (user + system of the wall time)",
                fixed(100 * windowUser / seconds, 0) + " % + " +
                    fixed(100 * windowSystem / seconds, 0) + " %"});
    report.row({"sender threads busy, together (user + system)",
                fixed(100 * otherUser / seconds, 0) + " % + " +
                    fixed(100 * otherSystem / seconds, 0) + " %"});
    report.row({"number of the last row (records the viewer took)", grouped(lastNumber)});

    report.check(total.refused == 0 && total.noViewer == 0,
                 "no record refused, no connection broken");
    report.check(lastNumber == total.handled, "the viewer counted every record it answered for (" +
                                                  grouped(lastNumber) + " rows numbered, " +
                                                  grouped(total.handled) + " answered)");
    // Both the largest sampled row count and the final count must stay within the depth the
    // session reported.
    report.check(
        largestList <= static_cast<std::size_t>(depth) && rows <= static_cast<std::size_t>(depth),
        "the list stays within the history depth");
    checkMemorySteady(report, memory, "the window");
    // A shortfall in rate only adds a note to the report; no check fails because of it.
    if (total.handled / seconds < kTargetPerSecond * 0.95)
        report.text("\nThe window did not reach " +
                    grouped(static_cast<unsigned long long>(kTargetPerSecond)) +
                    " records/s here: see docs/reliability.md for where the time goes.");
    return report.finish(options);
}
