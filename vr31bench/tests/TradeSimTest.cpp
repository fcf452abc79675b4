// The trade, the part commands and the code-disc test against the simulated module on a
// pseudo-terminal, through the same classes the window uses.
#include <gtest/gtest.h>

#include <mutex>

#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/LangManager.h"
#include "vr31bench/PartTest.h"
#include "vr31bench/TradeSequence.h"

namespace {

using namespace vr31bench;
namespace sim = kova::sim::vr31;
using kova::testsupport::waitUntil;
// Port shared by the simulator and the device in this fixture.
constexpr int kPort = 9;

// Records what the trade reports, copying it under one mutex so a test can read snapshots while
// the trade keeps reporting.
class RecordingSink : public ITradeSink {
  public:
    // Only the text is kept; the returned data is dropped.
    void showResult(const std::string& text, const tReturnData&) override {
        std::lock_guard lock(mutex_);
        results_.push_back(text);
    }
    // Each call overwrites the last one, so only the latest list and rate remain.
    void showNotes(const std::string& list, const std::string& rate) override {
        std::lock_guard lock(mutex_);
        list_ = list;
        rate_ = rate;
    }
    void showImage(const std::filesystem::path& bmp) override {
        std::lock_guard lock(mutex_);
        images_.push_back(bmp);
    }
    // Set through the atomic flag, outside the mutex.
    void tradeEnded() override { ended_ = true; }
    std::vector<std::string> results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::string rate() const {
        std::lock_guard lock(mutex_);
        return rate_;
    }
    std::string list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    std::vector<std::filesystem::path> images() const {
        std::lock_guard lock(mutex_);
        return images_;
    }
    std::atomic<bool> ended_{false};

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> results_;
    std::string list_, rate_;
    std::vector<std::filesystem::path> images_;
};

class TradeSimTest : public kova::testsupport::RootedTest {
  protected:
    // The simulator comes up before the device opens kPort at 19200; texts are loaded from the
    // temporary root, and OCR images go to a folder under it.
    void start(sim::Scenario scenario) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
        CLangManager lang(root());
        texts_ = lang.texts();
        settings_.ocrFolder = root() / "OCRImage";
    }
    // The trade is stopped before the link closes and the simulator goes last, so no step of the
    // trade runs against a closed port or a missing module.
    void TearDown() override {
        trade_.stop();
        dev_.vCloseComm();
        sim_.reset();
    }
    // The module answers the next `command` with status 'e' and `code`.
    void failNext(char command, std::uint16_t code) {
        sim::Fault fault;
        fault.kind = sim::FaultKind::Error;
        fault.code = code;
        fault.onCommand = command;
        sim_->addFault(fault);
    }
    // Command characters of every request the module received, in order; e.g. "VQV" for prepare,
    // query, prepare.
    std::string commands() const {
        std::string out;
        for (const auto& r : sim_->requests()) out += r.command;
        return out;
    }
    // True once stored plus returned notes reach the count; false after 20 s.
    bool handled(int notes) const {
        return waitUntil([&] { return sim_->notesDeposited() + sim_->notesReturned() >= notes; },
                         std::chrono::seconds(20));
    }

    OVR31Dev dev_;
    std::unique_ptr<sim::Simulator> sim_;
    CTexts texts_;
    TradeSettings settings_;
    RecordingSink sink_;
    // Declared after dev_ and sink_, so it is built after the two objects it is given and
    // destroyed before them.
    CTradeSequence trade_{dev_, sink_};
};

// Three notes, the middle one rejected with code 0x45: with deposit on, the two accepted notes are
// stored and the reject is returned. Stop must end the trade within one second.
TEST_F(TradeSimTest, AcceptedNotesAreStoredAndARejectIsReturnedEvenUnderDeposit) {
    sim::Scenario scenario;
    scenario.notes.push_back(sim::Note{});
    sim::Note rejected;
    rejected.kind = sim::Note::Rejected;
    rejected.rejectCode = 0x45;
    scenario.notes.push_back(rejected);
    scenario.notes.push_back(sim::Note{});
    start(scenario);
    settings_.uploadOcr = true;
    trade_.setDeposit(true);
    ASSERT_TRUE(trade_.start(texts_, settings_));
    ASSERT_TRUE(handled(3));
    // Accepted over total: 2 / 3 = 0.6667, shown as 66.67% with two decimals.
    EXPECT_TRUE(waitUntil([&] { return sink_.rate() == "2 / 3 = 66.67%"; })) << sink_.rate();
    EXPECT_EQ(sim_->notesDeposited(), 2);
    EXPECT_EQ(sim_->notesReturned(), 1);
    // The reject code 0x45 appears in the note list after an R.
    EXPECT_NE(sink_.list().find("R45"), std::string::npos);
    EXPECT_EQ(sink_.images().size(), 2u) << "no image of the rejected note";

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(trade_.stop());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "stop is bounded";
    EXPECT_TRUE(sink_.ended_);
    // The last command is E, and the sequence contains QGMV starting at its second request.
    EXPECT_EQ(commands().back(), 'E') << "the module leaves the prepared state";
    const std::string sent = commands();
    EXPECT_EQ(sent.find("QGMV"), 1u) << sent;
    EXPECT_NE(sent.find("QCV"), std::string::npos) << sent;
}

// With deposit off, all 11 notes, sent 5 ms apart, are returned, and the note list keeps only ten
// lines.
TEST_F(TradeSimTest, CancelReturnsAcceptedNotesAndElevenNotesKeepTenLines) {
    sim::Scenario scenario;
    scenario.noteGap = std::chrono::milliseconds(5);
    for (int i = 0; i < 11; ++i) scenario.notes.push_back(sim::Note{});
    start(scenario);
    trade_.setDeposit(false);
    ASSERT_TRUE(trade_.start(texts_, settings_));
    ASSERT_TRUE(handled(11));
    EXPECT_TRUE(waitUntil([&] { return sink_.rate() == "11 / 11 = 100.00%"; })) << sink_.rate();
    EXPECT_EQ(sim_->notesReturned(), 11);
    const std::string list = sink_.list();
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 10);
    // With 11 notes and ten lines, the list starts at the line numbered 2, so the first note's
    // line has been dropped.
    EXPECT_EQ(list.rfind("2    ", 0), 0u) << list;
    EXPECT_TRUE(trade_.stop());
    // resetRate empties the note list and sets the counters back to zero.
    trade_.resetRate();
    EXPECT_EQ(trade_.noteList(), "");
    EXPECT_EQ(trade_.counters().total(), 0);
}

// A prepare answered with code 7 makes the trade query the waiting note and then prepare again
// (VQV), and the first result carries the e0007 message.
TEST_F(TradeSimTest, APrepareAnsweredWithCodeSevenFetchesTheWaitingNoteFirst) {
    start({});
    failNext('V', 7);
    ASSERT_TRUE(trade_.start(texts_, settings_));
    EXPECT_EQ(commands(), "VQV");
    EXPECT_NE(sink_.results().front().find("ErrorCode: e0007 PC do not get cash info."),
              std::string::npos);
    EXPECT_TRUE(trade_.stop());
}

// Prepare answered with code 0x3202: start returns false and the trade is not running.
TEST_F(TradeSimTest, AFailedPrepareDoesNotStart) {
    start({});
    failNext('V', 0x3202);
    EXPECT_FALSE(trade_.start(texts_, settings_));
    EXPECT_FALSE(trade_.running());
}

// A part command that succeeds within 100 ms is in time; one the module delays by 120 ms still
// returns 0, but its measured time is at least 120 and it is reported as not in time.
TEST_F(TradeSimTest, AMotorCommandTakingLongerThan100MsShowsNg) {
    start({});
    PartOutcome quick = drivePart(dev_, texts_, 0, 1);
    EXPECT_EQ(quick.result, 0);
    EXPECT_TRUE(quick.inTime);
    EXPECT_EQ(quick.label, "Clockwise main motor");
    sim::Fault fault;
    fault.kind = sim::FaultKind::Delay;
    fault.delay = std::chrono::milliseconds(120);
    fault.onCommand = '0';
    sim_->addFault(fault);
    PartOutcome slow = drivePart(dev_, texts_, 0, 0);
    EXPECT_EQ(slow.result, 0) << "it succeeded";
    EXPECT_GE(slow.ret.uiUseTime, 120u);
    EXPECT_FALSE(slow.inTime) << "NG";
    EXPECT_EQ(drivePole(dev_, texts_, '1').label, "Retract pressing pole");
}

// The code-disc test against the default module gives a minimum of 600 µs and 769 mm/s, and its
// last request is t.
TEST_F(TradeSimTest, CodeDiscTestOfTheSimulatedModule) {
    start({});
    const CodeDiscOutcome out = runCodeDiscTest(dev_);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.figures.minUs, 600);
    EXPECT_EQ(out.figures.speedMmPerS, 769);
    EXPECT_EQ(sim_->requests().back().command, 't');
}

}  // namespace
