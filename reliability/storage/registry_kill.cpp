// A registry writer killed with SIGKILL at random moments, round after round: after each kill the
// database must open and pass SQLite's integrity check, every write the writer reported done must
// be there with its data, and the write it was in the middle of must be there whole or not at all.
//
// The writer is this program started again with --writer: it performs numbered writes and, after
// each call returned, writes the number to a pipe; the parent counts those acknowledgements,
// kills the writer after a random number of them plus a random delay, and reads the rest.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "RegistryOps.h"
#include "kova/registry.h"
#include "kova/reliability/ChildProcess.h"
#include "kova/reliability/Scenario.h"

namespace rel = kova::reliability;
using namespace kova::reliability::storage;
using namespace std::chrono_literals;

namespace {

// Caps the numbers one writer can reach: a writer started at `first` stops after first + 99999.
// The parent kills it after at most 40 acknowledgements plus a short delay. A writer that did
// reach the cap would return 0, which the parent counts as a writer failure because the exit came
// from no signal.
constexpr std::uint64_t kMaxWritesPerWriter = 100000;

// Runs in the child. Writes are made strictly in order from `first`, and each number is
// acknowledged only after performWrite returned no error, so the parent sees consecutive numbers.
// Any mode name other than "trees" means values. Exit code 3 (a write failed) or 4 (the pipe write
// fell short) ends the writer before the kill, and the parent reports that as a writer failure.
int runWriter(const std::string& modeName, std::uint64_t first, int ackFd) {
    const WriteMode mode = modeName == "trees" ? WriteMode::kTrees : WriteMode::kValues;
    for (std::uint64_t n = first; n < first + kMaxWritesPerWriter; ++n) {
        if (const kova::ErrorCode rc = performWrite(mode, n); rc) {
            std::fprintf(stderr, "write %llu failed: error %u\n",
                         static_cast<unsigned long long>(n), rc);
            return 3;
        }
        // The number goes out as 8 raw bytes in native order. A pipe write of that size is atomic,
        // so the reader never sees two acknowledgements interleaved.
        if (::write(ackFd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return 4;
    }
    return 0;
}

std::string integrityCheck() {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(kova::registry::databasePath().c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        result = std::string("cannot open: ") + (db ? sqlite3_errmsg(db) : "no memory");
    } else {
        // If another connection holds a lock, statements retry for up to 10 s instead of failing
        // busy at once.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        } else {
            result = sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return result;
}

// The acknowledgements of one writer: the numbers it reported done, in order.
class AckPipe {
  public:
    // Both ends start close-on-exec. The write end is then duplicated with F_DUPFD, which leaves
    // that flag off, to a number of at least 3 so it cannot land on stdin, stdout or stderr. Only
    // that copy survives the writer's exec, and the read end stays out of the writer.
    AckPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        readFd_ = fds[0];
        writeFd_ = ::fcntl(fds[1], F_DUPFD, 3);  // without O_CLOEXEC: the writer inherits it
        ::close(fds[1]);
    }
    ~AckPipe() {
        closeWriteEnd();
        ::close(readFd_);
    }
    AckPipe(const AckPipe&) = delete;
    AckPipe& operator=(const AckPipe&) = delete;

    int writeFd() const { return writeFd_; }
    // The parent must call this once the writer is started. While the parent's copy stays open,
    // the read end never reaches end of file when the writer dies, and every read would wait out
    // its full time-out. Setting -1 makes a second call, such as the destructor's, do nothing.
    void closeWriteEnd() {
        if (writeFd_ >= 0) ::close(writeFd_);
        writeFd_ = -1;
    }
    // Reads what arrives within `timeout`; false at end of file or on time-out.
    bool readSome(std::chrono::milliseconds timeout, std::vector<std::uint64_t>* acks) {
        // A 0 ms time-out only checks what is buffered now. Once the writer is dead and every
        // write end is closed, poll reports the end readable, read returns 0, and this returns
        // false.
        pollfd p{readFd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(readFd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        // Bytes are decoded in 8-byte steps, and any remainder shorter than a number stays in
        // pending_ for the next read. For example, 20 bytes give two numbers and leave 4 bytes
        // behind.
        pending_.append(buffer, static_cast<std::size_t>(got));
        std::size_t used = 0;
        for (; pending_.size() - used >= sizeof(std::uint64_t); used += sizeof(std::uint64_t)) {
            std::uint64_t n;
            std::memcpy(&n, pending_.data() + used, sizeof n);
            acks->push_back(n);
        }
        pending_.erase(0, used);
        return true;
    }

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::string pending_;
};

// The counters of one write mode over all its rounds. Every counter except rounds, acknowledged,
// the in-flight pair and the timing fields makes main's `held` false when nonzero.
struct ModeFigures {
    int rounds = 0;
    std::uint64_t acknowledged = 0;
    int inFlightApplied = 0;
    int inFlightAbsent = 0;
    int integrityFailures = 0;
    int openFailures = 0;
    int lost = 0;            // acknowledged but missing
    int wrong = 0;           // there, but not what was written, or a partial tree
    int beyond = 0;          // a write never started is there
    int writerFailures = 0;  // a writer ended by itself or stalled
    std::vector<std::string> faults;
    // For each round with at least two acknowledgements, this holds the time from the first read
    // of acknowledgements to the last one. timedWrites counts the intervals covered
    // (acknowledgements minus one), so the mean is ackedTime / timedWrites. Example: 11
    // acknowledgements over 50 ms add 10 intervals, a mean of 5000 µs.
    std::chrono::steady_clock::duration ackedTime{};  // between acknowledgements, for timing
    std::uint64_t timedWrites = 0;

    // Returns 0 until some round has been timed; runRound raises that to 100 µs.
    std::uint64_t writeMicroseconds() const {
        if (timedWrites == 0) return 0;
        return static_cast<std::uint64_t>(
                   std::chrono::duration_cast<std::chrono::microseconds>(ackedTime).count()) /
               timedWrites;
    }
    void fault(const std::string& what) {
        // Keeps only the first 8 messages, while the counters keep counting.
        if (faults.size() < 8) faults.push_back(what);
    }
};

// What the parent knows of every write: applied or not (acknowledged ones, and in-flight ones
// once they have been looked at).
class Ledger {
  public:
    explicit Ledger(WriteMode mode) : mode_(mode) {}

    void set(std::uint64_t n, bool applied) { applied_[n] = applied; }
    // A number never set counts as not applied.
    bool applied(std::uint64_t n) const {
        const auto it = applied_.find(n);
        return it != applied_.end() && it->second;
    }

    // Whether write n's object should be there now.
    bool expectPresent(std::uint64_t n) const {
        if (mode_ == WriteMode::kValues) return applied(n);
        return !deletesTree(n) && applied(n) && !(deletesTree(n + 1) && applied(n + 1));
    }
    // applied_ iterates in ascending order, so the result is the highest applied write that
    // writesLast, or nothing if there is none.
    std::optional<std::uint32_t> expectedLast() const {
        std::optional<std::uint32_t> last;
        for (const auto& [n, done] : applied_)
            if (done && writesLast(n)) last = static_cast<std::uint32_t>(n);
        return last;
    }
    // Checks write n's object against the ledger.
    void verify(std::uint64_t n, ModeFigures& f) const {
        // Values writes that set "Last" are left to verifyLast. A tree delete is judged through
        // the tree it removes, n - 1. An observation fault counts as wrong; a presence mismatch
        // either way counts as lost.
        if (mode_ == WriteMode::kValues && writesLast(n)) return;  // checked through "Last"
        const std::uint64_t object = mode_ == WriteMode::kTrees && deletesTree(n) ? n - 1 : n;
        const Observation seen =
            mode_ == WriteMode::kValues ? observeValue(object) : observeTree(object);
        if (seen.fault) {
            ++f.wrong;
            f.fault(*seen.fault);
        } else if (seen.present != expectPresent(object)) {
            ++f.lost;
            f.fault("write " + std::to_string(n) + ": object " + std::to_string(object) +
                    (seen.present ? " is there but should not be" : " is missing"));
        }
    }
    void verifyLast(ModeFigures& f) const {
        if (mode_ != WriteMode::kValues) return;
        const auto seen = observeLast();
        const auto expected = expectedLast();
        if (seen != expected) {
            ++f.lost;
            const auto text = [](std::optional<std::uint32_t> v) {
                return v ? std::to_string(*v) : std::string("missing");
            };
            f.fault("round " + std::to_string(f.rounds) + ": Last is " + text(seen) +
                    ", the last applied write of it " + text(expected));
        }
    }
    // Runs once after all rounds. It re-checks every write the ledger knows, acknowledged and
    // in-flight alike, against the database in its final state.
    void verifyAll(ModeFigures& f) const {
        for (const auto& [n, done] : applied_) verify(n, f);
        verifyLast(f);
    }

  private:
    WriteMode mode_;
    // Ordered by write number; expectedLast depends on that order.
    std::map<std::uint64_t, bool> applied_;
};

// Decides whether in-flight write n took effect and that it did so whole.
void resolveInFlight(WriteMode mode, std::uint64_t n, Ledger& ledger, ModeFigures& f) {
    // Each write resolves as applied or absent through one of three cases, chosen by what the
    // write touches.
    bool applied = false;
    // "Last" may hold only the in-flight value (applied) or the highest one already applied before
    // it (absent). Example: if the ledger's last applied write of "Last" is 9 and write 12 is in
    // flight, reading 12 means applied, reading 9 means absent, and anything else is wrong.
    if (mode == WriteMode::kValues && writesLast(n)) {
        const auto before = ledger.expectedLast();
        const auto now = observeLast();
        applied = now == static_cast<std::uint32_t>(n);
        if (!applied && now != before) {
            ++f.wrong;
            f.fault("Last is neither the acknowledged value nor the one in flight");
        }
    } else if (mode == WriteMode::kTrees && deletesTree(n)) {
        // The delete counts as applied only if the tree was expected there and is now gone. If the
        // tree's create was never applied, the delete counts as absent.
        const bool wasThere = ledger.expectPresent(n - 1);
        const Observation seen = observeTree(n - 1);
        if (seen.fault) {
            ++f.wrong;
            f.fault("delete in flight: " + *seen.fault);
        }
        applied = wasThere && !seen.present;
    } else {
        const Observation seen = mode == WriteMode::kValues ? observeValue(n) : observeTree(n);
        if (seen.fault) {
            ++f.wrong;
            f.fault("in flight: " + *seen.fault);
        }
        applied = seen.present;
    }
    // Recording the decision lets verifyLast, expectPresent of neighbouring writes and the final
    // verifyAll treat this write like an acknowledged one.
    ledger.set(n, applied);
    ++(applied ? f.inFlightApplied : f.inFlightAbsent);
}

void runRound(WriteMode mode, std::uint64_t& next, Ledger& ledger, ModeFigures& f,
              std::mt19937_64& random) {
    ++f.rounds;
    const std::uint64_t first = next;
    // Between 0 and 40 acknowledgements are awaited before the kill.
    const int target = static_cast<int>(random() % 41);
    // The moment of the kill: after `target` acknowledgements, plus a random part of two
    // writes' time as measured so far (or, with no acknowledgement awaited, of the writer's
    // start and first opening).
    const auto writeUs = std::max<std::uint64_t>(f.writeMicroseconds(), 100);
    const auto delay =
        std::chrono::microseconds(target == 0 ? random() % 300000 : random() % (2 * writeUs));

    AckPipe pipe;
    std::vector<std::uint64_t> acks;
    // The writer is this same binary, started again through /proc/self/exe.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    {
        // The descriptor number travels in argv; it is valid in the child because the write end
        // was inherited.
        rel::ChildProcess writer({self, "--writer", mode == WriteMode::kTrees ? "trees" : "values",
                                  std::to_string(first), std::to_string(pipe.writeFd())});
        pipe.closeWriteEnd();
        std::chrono::steady_clock::time_point firstAck;
        // One read can bring more acknowledgements than the target, so acks may end up longer than
        // target. A read that returns false after 30 s of silence, or at end of file, stops the
        // wait.
        while (static_cast<int>(acks.size()) < target) {
            if (!pipe.readSome(30s, &acks)) break;
            if (firstAck == std::chrono::steady_clock::time_point{})
                firstAck = std::chrono::steady_clock::now();
        }
        if (acks.size() > 1) {
            f.ackedTime += std::chrono::steady_clock::now() - firstAck;
            f.timedWrites += acks.size() - 1;
        }
        if (static_cast<int>(acks.size()) < target) {
            ++f.writerFailures;
            f.fault("the writer ended or stalled after " + std::to_string(acks.size()) + " writes");
        }
        // The writer keeps writing through the delay, so the kill can land at any point inside a
        // write.
        std::this_thread::sleep_for(delay);
        writer.signal(SIGKILL);
        // Only death by a signal is accepted. An exit code, such as runWriter's 3 or 4, or a
        // writer still running after 30 s, is a writer failure.
        const auto status = writer.waitFor(30s);
        if (!status || !WIFSIGNALED(*status)) {
            ++f.writerFailures;
            f.fault("the writer was not ended by the kill: " +
                    (status ? rel::ChildProcess::describe(*status) : std::string("still running")));
        }
    }
    // Collects the acknowledgements sent during the delay and before the kill. The loop stops when
    // nothing is buffered or the pipe reaches end of file.
    while (pipe.readSome(0ms, &acks)) {
    }

    // Acknowledgements must run first, first + 1, and so on. Recording stops at the first one out
    // of order.
    std::uint64_t expected = first;
    for (const std::uint64_t n : acks) {
        if (n != expected) {
            ++f.writerFailures;
            f.fault("acknowledgements out of order");
            break;
        }
        ledger.set(n, true);
        ++expected;
    }
    f.acknowledged += acks.size();
    // The number after the last acknowledgement is the one the writer may have been inside, or may
    // have finished without acknowledging, when it was killed.
    const std::uint64_t inFlight = first + acks.size();

    if (const std::string integrity = integrityCheck(); integrity != "ok") {
        ++f.integrityFailures;
        f.fault("integrity check: " + integrity.substr(0, 200));
    }
    kova::registry::Key probe;
    if (const kova::ErrorCode rc =
            kova::registry::Key::create(kova::registry::kLocalMachine, "SOFTWARE", &probe);
        rc) {
        ++f.openFailures;
        f.fault("the registry does not open: error " + std::to_string(rc));
    }
    for (std::uint64_t n = first; n < inFlight; ++n) ledger.verify(n, f);
    resolveInFlight(mode, inFlight, ledger, f);
    ledger.verifyLast(f);  // after the write in flight is judged: it may be the one "Last" holds
    // Writes the writer never reached must have left nothing.
    for (std::uint64_t n = inFlight + 1; n <= inFlight + 2; ++n) {
        if (mode == WriteMode::kValues && writesLast(n)) continue;
        if (mode == WriteMode::kTrees && deletesTree(n)) continue;
        if ((mode == WriteMode::kValues ? observeValue(n) : observeTree(n)).present) {
            ++f.beyond;
            f.fault("write " + std::to_string(n) + " was never started but is there");
        }
    }
    // The in-flight number is never reused, so a write that may already be applied is not made a
    // second time.
    next = inFlight + 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Five arguments starting with --writer make this process the child: mode, first number,
    // descriptor.
    if (argc == 5 && std::string(argv[1]) == "--writer")
        return runWriter(argv[2], std::stoull(argv[3]), std::stoi(argv[4]));

    const rel::ScenarioOptions options = rel::parseOptions(argc, argv, 0s, 0s);
    const int valueRounds = options.quick ? 20 : 200;
    const int treeRounds = options.quick ? 5 : 40;
    rel::ScenarioRoot root(options.keepRoot);
    // The seed is printed in the report text.
    const std::uint64_t seed = std::random_device{}();
    std::mt19937_64 random(seed);

    rel::Report report("Registry write killed with SIGKILL");
    report.text(
        "A writer process makes numbered registry writes and acknowledges each to the "
        "scenario through a pipe once the call returned; it is killed with SIGKILL after "
        "a random number (0-40) of acknowledgements plus a random delay up to two writes' "
        "time, " +
        std::to_string(valueRounds) + " rounds writing values (new binary values of " +
        "1 B to 12 kB, and a DWORD replaced every third write) and " + std::to_string(treeRounds) +
        " rounds writing trees (a chain of " + std::to_string(kTreeDepth) +
        " keys created in one call, or a whole tree " +
        "deleted in one call). After every kill the database passes " +
        "`PRAGMA integrity_check`, opens through the registry, every acknowledged write " +
        "is there and the one in flight is there whole or not at all. Seed " +
        std::to_string(seed) + ".");

    const auto started = std::chrono::steady_clock::now();
    report.table({"writes", "rounds", "acknowledged", "in flight: applied", "in flight: absent",
                  "mean write", "integrity failures", "open failures", "lost", "wrong or partial",
                  "unstarted but there", "writer failures"});
    bool held = true;
    std::vector<std::string> faults;
    // Each mode gets a fresh ledger and figures and numbers its writes from 1.
    for (const WriteMode mode : {WriteMode::kValues, WriteMode::kTrees}) {
        ModeFigures f;
        Ledger ledger(mode);
        std::uint64_t next = 1;
        const int rounds = mode == WriteMode::kValues ? valueRounds : treeRounds;
        for (int r = 0; r < rounds; ++r) runRound(mode, next, ledger, f, random);
        ledger.verifyAll(f);  // at the end, every write of every round once more
        report.row({mode == WriteMode::kValues ? "values" : "trees", std::to_string(f.rounds),
                    rel::grouped(f.acknowledged), std::to_string(f.inFlightApplied),
                    std::to_string(f.inFlightAbsent),
                    rel::fixed(static_cast<double>(f.writeMicroseconds()) / 1000.0) + " ms",
                    std::to_string(f.integrityFailures), std::to_string(f.openFailures),
                    std::to_string(f.lost), std::to_string(f.wrong), std::to_string(f.beyond),
                    std::to_string(f.writerFailures)});
        // Only failure counters count here; in-flight writes found absent are an allowed outcome.
        held = held && f.integrityFailures + f.openFailures + f.lost + f.wrong + f.beyond +
                               f.writerFailures ==
                           0;
        faults.insert(faults.end(), f.faults.begin(), f.faults.end());
    }
    std::error_code ec;
    // If the size cannot be read, the report shows 0.
    const auto size = std::filesystem::file_size(kova::registry::databasePath(), ec);
    report.text("Database at the end: " + rel::grouped(ec ? 0 : size) + " bytes; run time " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count()) +
                " s.");
    for (const auto& fault : faults) report.text("Fault: " + fault);
    report.check(held,
                 "after every kill the database opened and passed the integrity check, "
                 "no acknowledged write was lost or changed, the write in flight was "
                 "there whole or not at all, and nothing unstarted was there");
    return report.finish(options);
}
