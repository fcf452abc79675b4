// The aging tests against the simulated module on a pseudo-terminal, without a window: a script
// run once, a step answered with an error code, pausing during the machine cycle's wait, the
// electromagnet cycle and the counters, the log of a test running past midnight, and the guards.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "AgingFakeClock.h"
#include "kova/profile.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/AgingLog.h"
#include "vr31bench/AgingTests.h"
#include "vr31bench/LangManager.h"

namespace {

using namespace vr31bench;
namespace sim = kova::sim::vr31;
namespace fs = std::filesystem;
using kova::testsupport::waitUntil;
using std::chrono::milliseconds;
using vr31bench::testing::CFakeClock;
using vr31bench::testing::localTime;
// The simulator is built on this port number and the device opens the same number, which is how
// the device reaches the simulated module.
constexpr int kPort = 10;

// Keeps what CAgingTests reports, for checks from the test thread. The tests poll these values
// with waitUntil while the aging work goes on elsewhere, so the counters are atomics and the
// strings sit behind the mutex.
class RecordingSink : public IAgingSink {
  public:
    // Only the text is kept, in arrival order, so a test can check how many results were shown and
    // what each one says.
    void showResult(AgingTest, const std::string& text, const tReturnData&) override {
        std::lock_guard lock(mutex_);
        results_.push_back(text);
    }
    // Starts at -1, so a test can tell that no count was ever reported.
    void showCount(AgingTest, int count) override { lastCount_ = count; }
    void logFailed(AgingTest, const std::string& message) override {
        std::lock_guard lock(mutex_);
        logFailure_ = message;
    }
    // held_ counts the times a pause took effect and ended_ counts finished runs. waitEnded polls
    // ended_.
    void held(AgingTest) override { ++held_; }
    void ended(AgingTest) override { ++ended_; }
    // Returns a copy taken under the lock, so the caller can read it while further results are
    // appended.
    std::vector<std::string> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::string logFailure() const {
        std::lock_guard lock(mutex_);
        return logFailure_;
    }
    std::atomic<int> held_{0};
    std::atomic<int> ended_{0};
    std::atomic<int> lastCount_{-1};

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> results_;
    std::string logFailure_;
};

// Reads in binary so the "\r\n" line ends reach lines() unchanged. A file that cannot be opened
// gives an empty string, which the midnight test relies on while it polls for a file that may not
// exist yet.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on "\r\n" only, and drops any text after the last separator. For example, "a\r\nb\r\nc"
// gives {"a", "b"}, so a line still being written is not counted.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Each test gets its own root folder. The language manager built on it owns the setting file, and
// that file holds the aging counters.
class AgingSimTest : public kova::testsupport::RootedTest {
  protected:
    // The texts are taken once and passed to every start call.
    void SetUp() override {
        lang_ = std::make_unique<CLangManager>(root());
        texts_ = lang_->texts();
    }
    // The aging tests are destroyed first, which ends their use of the device before it is closed.
    // The device is closed before the simulator behind its port is destroyed.
    void TearDown() override {
        tests_.reset();
        dev_.vCloseComm();
        sim_.reset();
    }
    // The simulator must exist before iOpenSerial, because it provides the port being opened.
    // CAgingTests reads the counters when it is built, so a test that seeds a counter must write
    // it before calling open.
    void open(sim::Scenario scenario = {}) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
        tests_ = std::make_unique<CAgingTests>(dev_, sink_, clock_, root(), lang_->settingPath());
    }
    // Each text goes through CAgingScript::append. A refused text fails the test and shows the
    // text, but the remaining texts are still added. With once set, the script runs a single pass.
    AgingSettings script(std::initializer_list<const char*> texts, bool once) {
        CAgingScript s;
        for (const char* t : texts) EXPECT_TRUE(s.append(t)) << t;
        AgingSettings settings;
        settings.script = s.entries();
        settings.once = once;
        return settings;
    }
    // The '0' requests as "part,action" texts, and how many 'T' came.
    std::vector<std::string> partRequests() const {
        std::vector<std::string> out;
        // The requests keep the simulator's recorded order, so the comparisons check the order of
        // the part commands as well as their contents.
        for (const auto& r : sim_->requests())
            if (r.command == '0') out.emplace_back(r.data.begin(), r.data.end());
        return out;
    }
    // Adds one for each recorded request with this command letter, for example 'T'.
    std::size_t requestsOf(char command) const {
        std::size_t n = 0;
        for (const auto& r : sim_->requests()) n += r.command == command;
        return n;
    }
    // Reads a key from the TIRECOUNT section and gives "" when the key is absent. The values are
    // compared as strings, so "0" and "" are different results.
    std::string tireCount(const char* key) const {
        return kova::profile::getString("TIRECOUNT", key, "", lang_->settingPath().string());
    }
    // The list is empty when TiredLog does not exist. The names end in a date-time stamp, so
    // sorting them puts them in time order.
    std::vector<fs::path> logFiles() const {
        std::vector<fs::path> files;
        if (fs::exists(root() / "TiredLog"))
            for (const auto& e : fs::directory_iterator(root() / "TiredLog"))
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // Gives false after 20 seconds, so a run that never ends fails the ASSERT instead of hanging
    // the test.
    bool waitEnded(int count = 1) {
        return waitUntil([&] { return sink_.ended_ >= count; }, std::chrono::seconds(20));
    }

    std::unique_ptr<CLangManager> lang_;
    CTexts texts_;
    OVR31Dev dev_;
    RecordingSink sink_;
    // The fake clock names the log files and fills their date and time columns. It does not
    // advance by itself, so every logged time stays at this value until a test calls set.
    CFakeClock clock_{localTime(2026, 12, 15, 10, 0, 0)};
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<CAgingTests> tests_;
};

TEST_F(AgingSimTest, AScriptOfOneIAndThreeRunOnce) {
    open();
    // The real steady clock is used here because the fake clock does not move, and the sleep step
    // must take real time.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(tests_->start(AgingTest::Custom, texts_,
                            script({"1.MMotorCW", "I.Sleep(0.5s)", "3.MMotorClose"}, true)),
              CAgingTests::Start::Started);
    // The state is Once straight after start, before any step has run.
    EXPECT_EQ(tests_->state(AgingTest::Custom), RunState::Once);
    ASSERT_TRUE(waitEnded());
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(500)) << "the sleep step";
    EXPECT_EQ(tests_->state(AgingTest::Custom), RunState::Stopped);
    // Clockwise, stop, then every motor stopped at the end.
    EXPECT_EQ(partRequests(),
              (std::vector<std::string>{"00,1", "00,0", "00,0", "01,0", "02,0", "03,0"}));
    // The setting-file counter becomes "1" only after the whole pass has completed.
    EXPECT_EQ(tireCount("CustCount"), "1");
    EXPECT_EQ(tests_->count(AgingTest::Custom), 1);
    EXPECT_EQ(sink_.lastCount_, 1);

    // There is one log file, named from the fake clock's start time.
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "VR-31CustomLog 2026-12-15-100000.txt");
    const auto logged = lines(readFile(files[0]));
    // The log holds a heading plus one line per part step. The I.Sleep step writes no line, so the
    // count is 3.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], texts_.at(CTexts::Tab3, 0));
    // These 40 characters are the count 1, the fake clock's date and time, the command '0', and
    // the reply type with code 0000.
    EXPECT_EQ(logged[1].substr(0, 40), "   1,   2026-12-15,10:00:00,\t\t0,   s0000");
    EXPECT_NE(logged[1].find("1.MMotorCW"), std::string::npos);
    EXPECT_NE(logged[2].find("3.MMotorClose"), std::string::npos);
    const auto shown = sink_.results();
    // There is one shown result per part step. The sleep step shows none.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].find("1.MMotorCW"), std::string::npos) << "the step text is the label";
}

TEST_F(AgingSimTest, AStepAnsweredWithAnErrorCodeEndsTheCustomTest) {
    sim::Scenario scenario;
    sim::Fault coded;
    coded.kind = sim::FaultKind::Payload;
    coded.onCommand = '0';
    // The reply keeps the normal type 's' but carries a nonzero code, and that code alone must
    // count as a failed step.
    coded.payload = sim::replyPayload('s', 0x3000, scenario.sensors, 0);  // 's', yet a code
    scenario.faults.push_back(coded);
    open(scenario);
    ASSERT_EQ(
        tests_->start(AgingTest::Custom, texts_, script({"1.MMotorCW", "3.MMotorClose"}, false)),
        CAgingTests::Start::Started);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(partRequests(), (std::vector<std::string>{"00,1", "00,0", "01,0", "02,0", "03,0"}))
        << "no second step, the motors stopped";
    // The counter counts completed passes only, so it stays at "0".
    EXPECT_EQ(tireCount("CustCount"), "0") << "the pass was not completed";
    const auto shown = sink_.results();
    ASSERT_EQ(shown.size(), 1u);
    // The shown line is the reply type and the code in four hex digits, followed by that code's
    // text from the language file.
    EXPECT_NE(shown[0].find("s3000 Main motor clockwise fail."), std::string::npos) << shown[0];
}

TEST_F(AgingSimTest, PauseDuringTheMachineCycleWaitHoldsTheNextInit) {
    open();
    AgingSettings settings;
    // After each machine cycle the worker waits this long before the next one.
    settings.interval = milliseconds(300);
    ASSERT_EQ(tests_->start(AgingTest::Machine, texts_, settings), CAgingTests::Start::Started);
    // Waits for the first recorded request, which is the first 'T'.
    ASSERT_TRUE(sim_->waitRequests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(tests_->pause(AgingTest::Machine));  // during the wait after the first 'T'
    // A paused test is not active, but it still counts as started.
    EXPECT_FALSE(tests_->anyActive()) << "paused: the page may be left";
    EXPECT_TRUE(tests_->anyStarted());
    // held_ rises once the 300 ms wait has run out and the worker stops before its next command.
    ASSERT_TRUE(waitUntil([&] { return sink_.held_ >= 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(requestsOf('T'), 1u) << "the wait ran out, the next 'T' waits for continue";

    ASSERT_TRUE(tests_->resume(AgingTest::Machine));
    EXPECT_TRUE(tests_->anyActive());
    ASSERT_TRUE(waitUntil([&] { return requestsOf('T') >= 2; }, std::chrono::seconds(10)));
    // InitCount is written once per cycle, so "2" means the resumed cycle has been counted.
    ASSERT_TRUE(waitUntil([&] { return tireCount("InitCount") == "2"; }));

    // The next wait is 120 s long; a stop ends it at once.
    tests_->stop(AgingTest::Machine);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(tests_->count(AgingTest::Machine), 2);
    // The log holds a heading and two cycle lines. The second line still carries the start time,
    // because the clock was never moved.
    const auto logged = lines(readFile(logFiles().at(0)));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2].substr(0, 44), "   2,   2026-12-15,10:00:00,\t\tT,   s0000,   ");
}

TEST_F(AgingSimTest, ElectromagnetCycleCountsAndCountersAreCleared) {
    // Seeds the machine counter at 5 before open, so the load from the setting file can be
    // checked.
    kova::profile::writeString("TIRECOUNT", "InitCount", "5", lang_->settingPath().string());
    open();
    EXPECT_EQ(tests_->count(AgingTest::Machine), 5) << "loaded at start";
    AgingSettings settings;
    // Short hold and release times let two electromagnet cycles finish quickly.
    settings.hold = milliseconds(10);
    settings.release = milliseconds(10);
    ASSERT_EQ(tests_->start(AgingTest::EMagnet, texts_, settings), CAgingTests::Start::Started);
    // Machine is refused with Busy while EMagnet runs. Custom, given an empty script, gets
    // EmptyScript instead of Busy, so the script is checked before the running test.
    EXPECT_EQ(tests_->start(AgingTest::Machine, texts_, {}), CAgingTests::Start::Busy);
    EXPECT_EQ(tests_->start(AgingTest::Custom, texts_, {}), CAgingTests::Start::EmptyScript);
    // EMCycCount was not seeded, so "2" means two complete cycles.
    ASSERT_TRUE(waitUntil([&] { return tireCount("EMCycCount") == "2"; }));
    // stopAll returns true when the running test ended within the 2 s bound. It produces exactly
    // one ended callback, for the one test that ran.
    EXPECT_TRUE(tests_->stopAll(std::chrono::seconds(2)));
    EXPECT_EQ(sink_.ended_, 1);
    const auto parts = partRequests();
    ASSERT_GE(parts.size(), 4u);
    // Part 10 is switched on at even indexes and off at odd ones, so every on is followed by an
    // off.
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i], i % 2 ? "10,0" : "10,1");
    const auto logged = lines(readFile(logFiles().at(0)));
    EXPECT_EQ(logFiles().at(0).filename(), "VR-31EMLOG 2026-12-15-100000.txt");
    ASSERT_GE(logged.size(), 5u);
    // Each cycle writes an EM_OPEN line and an EM_CLOSE line, and both lines carry the same count.
    EXPECT_NE(logged[1].find(",   EM_OPEN ,   "), std::string::npos) << logged[1];
    EXPECT_NE(logged[2].find(",   EM_CLOSE,   "), std::string::npos) << logged[2];
    EXPECT_EQ(logged[1].substr(0, 4), "   1");
    EXPECT_EQ(logged[2].substr(0, 4), "   1") << "open and close under one count";

    // clearCounts sets all three keys to "0" in the file and resets the counts held in memory.
    tests_->clearCounts();
    for (const char* key : {"InitCount", "EMCycCount", "CustCount"}) EXPECT_EQ(tireCount(key), "0");
    EXPECT_EQ(tests_->count(AgingTest::EMagnet), 0);
    EXPECT_EQ(tests_->count(AgingTest::Machine), 0);
}

TEST_F(AgingSimTest, ATestRunningPastMidnightContinuesInANewFile) {
    // The clock starts two seconds before midnight, so the first file is stamped 235958.
    clock_.set(localTime(2026, 12, 15, 23, 59, 58));
    open();
    AgingSettings settings;
    // A short interval makes the cycles come quickly enough to fill the first file.
    settings.interval = milliseconds(20);
    ASSERT_EQ(tests_->start(AgingTest::Machine, texts_, settings), CAgingTests::Start::Started);
    // At least two 'T' requests are awaited so the first file has cycle lines before the pause.
    ASSERT_TRUE(waitUntil([&] { return requestsOf('T') >= 2; }));
    // Midnight passes while the worker is held before a command (so no line straddles it).
    ASSERT_TRUE(tests_->pause(AgingTest::Machine));
    ASSERT_TRUE(waitUntil([&] { return sink_.held_ >= 1; }));
    // The day changes while the worker is held. The next line on resume belongs to the new day, so
    // it opens a new file stamped with the new time.
    clock_.set(localTime(2026, 12, 16, 0, 0, 1));
    ASSERT_TRUE(tests_->resume(AgingTest::Machine));
    const fs::path next = root() / "TiredLog" / "VR-31InitLOG 2026-12-16-000001.txt";
    // Polls until the new file holds its heading and one line. Until the file exists, readFile
    // gives "" and the size is 0.
    ASSERT_TRUE(waitUntil([&] { return lines(readFile(next)).size() >= 2; }));
    tests_->stop(AgingTest::Machine);
    ASSERT_TRUE(waitEnded());

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "VR-31InitLOG 2026-12-15-235958.txt");
    const auto before = lines(readFile(files[0]));
    const auto after = lines(readFile(next));
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(after[0], texts_.at(CTexts::Tab3, 0)) << "the new file has its heading";
    // Each line starts with the 4-character count, a comma and three spaces (8 characters in all),
    // followed by the 10-character date.
    for (std::size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(before[i].substr(8, 10), "2026-12-15");
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].substr(8, 10), "2026-12-16");
    // The count goes on across the files.
    EXPECT_EQ(std::stoi(after[1].substr(0, 4)), std::stoi(before.back().substr(0, 4)) + 1);
}

TEST_F(AgingSimTest, ALogFileThatCannotBeCreatedEndsTheTest) {
    // A plain file takes the name the log folder needs, so the folder cannot be created.
    std::ofstream(root() / "TiredLog") << "a file where the folder belongs";
    open();
    // Start still reports Started. The failure arrives later through logFailed and ended.
    ASSERT_EQ(tests_->start(AgingTest::Machine, texts_, {}), CAgingTests::Start::Started);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(sink_.logFailure(), "Create log file fail.");
    // The log is created before any command is sent, so its failure leaves zero 'T' requests.
    EXPECT_EQ(requestsOf('T'), 0u) << "nothing is sent without a log";
    EXPECT_FALSE(tests_->anyStarted());
}

}  // namespace
