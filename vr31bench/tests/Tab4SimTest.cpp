// Page 4's sequences against the simulated module on a pseudo-terminal, through the classes the
// page uses: image uploads with the baud switch, stopping, failures, the calibration check and
// the denomination commands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "Tab4TestData.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/Denominations.h"
#include "vr31bench/ImageFiles.h"
#include "vr31bench/ImageUpload.h"
#include "vr31bench/LangManager.h"
#include "vr31bench/ScrambledText.h"
#include "vr31bench/TradeSequence.h"

namespace {

using namespace vr31bench;
namespace sim = kova::sim::vr31;
namespace fs = std::filesystem;
using kova::testsupport::waitUntil;
using Bytes = std::vector<std::uint8_t>;
using vr31bench::test::readAll;
// The simulator serves this port number and the device opens the same one.
constexpr int kPort = 5;

// 5 March 2026, 14:07:09 local time.
std::chrono::system_clock::time_point uploadTime() {
    // mktime with tm_isdst set to -1 turns the fixed moment into local time, so folder() matches
    // the name the upload chooses.
    std::tm t = vr31bench::test::exampleMoment();
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Records every callback for later checks; uploads started through upload_.start call it from a
// worker thread, so one mutex guards all the recorded state.
class RecordingSink : public IImageUploadSink {
  public:
    void showText(const std::string& text) override {
        std::lock_guard lock(mutex_);
        text_ += text;
    }
    void showProgress(int percent) override {
        // The hook is copied under the lock and called after the lock is released, so test code in
        // it, which queries the simulator or adds faults, never runs while the sink's lock is
        // held.
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            progress_.push_back(percent);
            hook = onProgress;
        }
        if (hook) hook();
    }
    void fileSaved(const fs::path& path) override {
        std::lock_guard lock(mutex_);
        files_.push_back(path);
    }
    void showPicture(const fs::path& picture, int channel,
                     const std::vector<MagCurve>& curves) override {
        std::lock_guard lock(mutex_);
        pictures_.push_back(picture);
        // Only the MAG channel's curve count is kept; other channels are recorded by picture path
        // alone.
        if (channel == kMagChannel) magCurves_ = curves.size();
    }
    void showMessage(const std::string& title, const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(title + ": " + text);
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::vector<int> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    std::vector<fs::path> files() const {
        std::lock_guard lock(mutex_);
        return files_;
    }
    std::vector<fs::path> pictures() const {
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::size_t magCurves() const {
        std::lock_guard lock(mutex_);
        return magCurves_;
    }
    // The test thread assigns this before the upload starts; after that, each progress call reads
    // it under the lock.
    std::function<void()> onProgress;  // set before the upload starts

  private:
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<int> progress_;
    std::vector<fs::path> files_, pictures_;
    std::vector<std::string> messages_;
    std::size_t magCurves_ = 0;
};

class Tab4SimTest : public kova::testsupport::RootedTest {
  protected:
    void start(sim::Scenario scenario) {
        // The simulator is created first so the port exists when the device opens it at 19,200
        // baud.
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
        CLangManager lang(root());
        texts_ = lang.texts();
        settings_.imageRoot = root() / "ImageData";
        // The fixed clock makes every upload in these tests land in folder().
        settings_.clock = uploadTime;
        // The tool reopens through Setting.ini beside the program; the test names its port.
        settings_.reopen = [this](unsigned long baud) { return dev_.iOpenSerial(kPort, baud); };
    }
    void TearDown() override {
        // The order matters: stop any worker upload before closing the link, and close the link
        // before the simulator is destroyed, so no thread talks to a port that is gone.
        upload_.stop();
        dev_.vCloseComm();
        sim_.reset();
    }
    UploadOutcome run() { return runImageUpload(dev_, texts_, settings_, sink_, control_); }
    std::string commands() const {
        std::string out;
        // Gives one character per request, in the order the simulator received them; the tests
        // index it alongside requests().
        for (const auto& r : sim_->requests()) out += static_cast<char>(r.command);
        return out;
    }
    // The data bytes of every 's' request, in order.
    std::string rateSwitches() const {
        std::string out;
        for (const auto& r : sim_->requests())
            if (r.command == 's') out += static_cast<char>(r.data.at(0));
        return out;
    }
    void fault(sim::FaultKind kind, char command, int count = 1, std::uint16_t code = 0) {
        sim::Fault f;
        f.kind = kind;
        f.onCommand = command;
        f.count = count;
        f.code = code;
        // Every fault gets a 300 ms delay, and a count of -1 is used where every matching request
        // is meant.
        f.delay = std::chrono::milliseconds(300);
        sim_->addFault(f);
    }
    fs::path folder() const { return root() / "ImageData" / "20260305_140709"; }

    OVR31Dev dev_;
    std::unique_ptr<sim::Simulator> sim_;
    CTexts texts_;
    UploadSettings settings_;
    RecordingSink sink_;
    UploadControl control_;
    // Declared after dev_ and sink_, so it is built from them and destroyed before them.
    CImageUpload upload_{dev_, sink_};
};

TEST_F(Tab4SimTest, AllFourChannelsWithTheDefaultParametersAtTheFastRate) {
    start({});
    // The flags follow kChannelNames: RED, IRF, IRT, MAG.
    settings_.channels = {true, true, true, true};
    settings_.accessLevel = 3;
    unsigned long moduleRate = 0, lineRate = 0;
    sink_.onProgress = [&] {
        // The first progress after a '5' request comes while the fast rate is in use, so both
        // rates are sampled mid-transfer.
        if (moduleRate == 0 && sim_->requests().back().command == '5') {
            moduleRate = sim_->moduleBaud();
            lineRate = sim_->lineBaud();
        }
    };
    const UploadOutcome out = run();
    ASSERT_TRUE(out.completed) << sink_.text();
    EXPECT_EQ(out.cis.uiIL, 250u);
    EXPECT_EQ(out.folder, folder());
    EXPECT_EQ(moduleRate, 115200u) << "the module was switched up for the images";
    EXPECT_EQ(lineRate, 115200u) << "and the link reopened to match";
    // No bytes lost means the line and module rates agreed for every byte sent.
    EXPECT_EQ(sim_->bytesLost(), 0u);
    // One '1' up and one '0' down means each switch was answered on the first try.
    EXPECT_EQ(rateSwitches(), "10") << "up, then down";
    EXPECT_EQ(sim_->moduleBaud(), 19200u);
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    EXPECT_TRUE(out.baudRestored);

    const sim::CisParams cis;
    for (int channel = 0; channel < 4; ++channel) {
        const fs::path text = folder() / (std::string(kChannelNames[channel]) + ".txt");
        // At level 3 each text file is the simulator's generated image, byte for byte.
        EXPECT_EQ(readAll(text), sim::generatedImage(channel, cis)) << text;
    }
    EXPECT_EQ(fs::file_size(folder() / "RED.txt"), 37500u);
    EXPECT_EQ(fs::file_size(folder() / "MAG.txt"), 3000u);
    EXPECT_EQ(sink_.pictures(),
              (std::vector<fs::path>{folder() / "RED.bmp", folder() / "IRF.bmp",
                                     folder() / "IRT.bmp", folder() / "MAG.svg"}));
    EXPECT_EQ(sink_.magCurves(), 4u) << "the page draws what the file holds";
    EXPECT_EQ(sink_.files().front(), folder()) << "the folder is listed first";
    // The folder plus a text file and a picture for each of the four channels: 1 + 4 + 4.
    EXPECT_EQ(sink_.files().size(), 9u);
    // 19 blocks of 2,000 bytes and one empty reply per image channel; 2 + 1 for MAG.
    const std::string sent = commands();
    // Counting '5' characters counts only block requests, not the '6' or 's' requests.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '5'), 3 * 20 + 3);
    const std::string text = sink_.text();
    EXPECT_NE(text.find("UploadImage>>>\r\n"), std::string::npos);
    EXPECT_NE(text.find("Channel MAG"), std::string::npos);
    EXPECT_NE(text.find("All images upload complete.Totle time:"), std::string::npos) << text;
    EXPECT_TRUE(sink_.messages().empty());
    const auto progress = sink_.progress();
    EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
    // Progress peaks at 100 within a channel and is set back to 0 once the upload ends.
    EXPECT_EQ(progress.back(), 0) << "reset at the end";
}

TEST_F(Tab4SimTest, AtLevelTwoTheTextsAreScrambledAndNoPictureIsWritten) {
    start({});
    settings_.channels = {false, true, false, false};
    settings_.accessLevel = 2;
    ASSERT_TRUE(run().completed);
    const Bytes coded = readAll(folder() / "IRF.txt");
    // 37,500 bytes in pairs give 18,750 groups of three, so 56,250 bytes.
    EXPECT_EQ(coded.size(), scrambledSize(37500));
    EXPECT_EQ(unscramble(coded), sim::generatedImage(1, {}));
    EXPECT_TRUE(sink_.pictures().empty());
    // Unchecked channels get no file at all.
    EXPECT_FALSE(fs::exists(folder() / "RED.txt"));
}

TEST_F(Tab4SimTest, NothingCheckedStillSwitchesTheRateAndReportsTheTime) {
    start({});
    const UploadOutcome out = run();
    EXPECT_TRUE(out.completed);
    // The parameters are still read with '6', and the rate goes up and straight back down.
    EXPECT_EQ(commands(), "6ss");
    EXPECT_EQ(rateSwitches(), "10");
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    // With nothing transferred, the reported time starts with "0.".
    EXPECT_NE(sink_.text().find("All images upload complete.Totle time:0."), std::string::npos)
        << sink_.text();
    EXPECT_EQ(sink_.files(), (std::vector<fs::path>{folder()}));
    // The folder is still made and listed, and it stays empty.
    EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(Tab4SimTest, RateSwitchRefusedUpOrDown) {
    sim::Scenario slow;
    // With fastRate false the module refuses the switch up.
    slow.fastRate = false;
    start(slow);
    settings_.channels = {false, false, false, true};
    UploadOutcome out = run();
    EXPECT_TRUE(out.completed) << "the images come at the module's rate";
    EXPECT_FALSE(out.baudRaised);
    EXPECT_NE(sink_.text().find("The module stayed at 19200 baud"), std::string::npos);
    // Below level 3 the MAG text is stored in scrambled form.
    EXPECT_EQ(fs::file_size(folder() / "MAG.txt"), scrambledSize(3000));
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    dev_.vCloseComm();
    sim_.reset();

    // The answer on the way down lost although the module switched: asked again at 19200.
    start({});
    // The fault is added from inside the progress hook so it hits the 's' on the way down rather
    // than the one going up; armed makes it fire only once.
    std::atomic<bool> armed{false};
    sink_.onProgress = [&] {  // first called once the rate is up
        if (!armed.exchange(true)) fault(sim::FaultKind::BadChecksum, 's', 1);
    };
    out = run();
    EXPECT_TRUE(out.baudRaised);
    EXPECT_TRUE(out.baudRestored);
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    // The lost answer to '0' is followed by a second '0', sent at 19,200 baud.
    EXPECT_EQ(rateSwitches(), "100");
    dev_.vCloseComm();
    sim_.reset();

    // Refused on the way down, the module staying at 115200: so does the link.
    start({});
    armed = false;
    sink_.onProgress = [&] {
        // A count of -1 refuses every later 's', so the switch down never succeeds.
        if (!armed.exchange(true)) fault(sim::FaultKind::Xoff, 's', -1);
    };
    out = run();
    EXPECT_TRUE(out.baudRaised);
    EXPECT_FALSE(out.baudRestored);
    // The link follows the module at 115,200 so the two stay in step.
    EXPECT_EQ(sim_->lineBaud(), 115200u);
    EXPECT_EQ(sim_->moduleBaud(), 115200u);
}

TEST_F(Tab4SimTest, AFailingChannelBreaksTheUploadAndTheRateGoesBack) {
    start({});
    settings_.channels = {true, true, false, false};
    fault(sim::FaultKind::Error, '5', 3, 0x0010);  // every try of the first block
    const UploadOutcome out = run();
    // Nothing of RED is saved, and the rate still comes back down, with 's' as the last request.
    EXPECT_FALSE(out.completed);
    EXPECT_EQ(sink_.messages(), (std::vector<std::string>{"Warning: Upload break"}));
    EXPECT_NE(sink_.text().find("Send command fail, please check the communication."),
              std::string::npos)
        << sink_.text();
    EXPECT_FALSE(fs::exists(folder() / "RED.txt"));
    EXPECT_EQ(commands().back(), 's');
    EXPECT_EQ(rateSwitches(), "10");
    EXPECT_EQ(sim_->lineBaud(), 19200u);
}

TEST_F(Tab4SimTest, AnImageLargerThanTheBufferIsCutAndReported) {
    sim::Scenario scenario;
    // Channel 2's image is 40,000 bytes, 2,500 more than the 37,500-byte buffer.
    scenario.images[2] = Bytes(40000, 0x55);
    start(scenario);
    settings_.channels = {false, false, true, false};
    settings_.accessLevel = 3;
    EXPECT_TRUE(run().completed);
    EXPECT_NE(sink_.text().find("Buffer is not enough! [vUploadImage]"), std::string::npos);
    // The file keeps the first 37,500 bytes, and the upload still reports completion.
    EXPECT_EQ(readAll(folder() / "IRT.txt"), Bytes(37500, 0x55));
}

TEST_F(Tab4SimTest, AFolderThatCannotBeMadeEndsBeforeTheRateChanges) {
    start({});
    // A file named ImageData blocks the creation of the folder.
    std::ofstream(root() / "ImageData") << "a file where the folder belongs";
    settings_.channels = {true, false, false, false};
    const UploadOutcome out = run();
    EXPECT_FALSE(out.started);
    EXPECT_EQ(sink_.messages(), (std::vector<std::string>{"Warning: Creat folder fail!"}));
    // Only the parameters were read; no 's' was sent, so the rate never changed.
    EXPECT_EQ(commands(), "6");
}

TEST_F(Tab4SimTest, SensorParametersTooLargeAreRefused) {
    sim::Scenario scenario;
    // 65535×65535 is refused right after '6', before any rate switch.
    scenario.cis.il = 65535;
    scenario.cis.iw = 65535;
    start(scenario);
    EXPECT_FALSE(run().started);
    EXPECT_EQ(commands(), "6");
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_NE(sink_.messages()[0].find("too large"), std::string::npos);
}

TEST_F(Tab4SimTest, StoppingAWorkerUploadIsBoundedAndLowersTheRate) {
    start({});
    // Slow blocks keep the worker busy long enough for the stop to land mid-channel.
    fault(sim::FaultKind::Delay, '5', -1);  // every block takes 300 ms
    settings_.channels = {true, true, true, true};
    std::atomic<bool> finished{false};
    UploadOutcome outcome;
    ASSERT_TRUE(upload_.start(texts_, settings_, [&](const UploadOutcome& o) {
        outcome = o;
        finished = true;
    }));
    // A second start while one is running returns false.
    EXPECT_FALSE(upload_.start(texts_, settings_, {})) << "one at a time";
    // Waiting for the first '5' makes sure the stop arrives during a transfer.
    ASSERT_TRUE(waitUntil([&] { return commands().find("5") != std::string::npos; }));
    EXPECT_TRUE(upload_.running());
    // Returns true when the worker ended within two seconds; by then the completion callback has
    // stored outcome and set finished.
    EXPECT_TRUE(upload_.stop(std::chrono::seconds(2))) << "ended within the bound";
    EXPECT_TRUE(finished);
    EXPECT_FALSE(upload_.running());
    EXPECT_TRUE(outcome.stopped);
    EXPECT_TRUE(outcome.baudRestored) << "the rate switch is never interrupted";
    EXPECT_NE(sink_.text().find("Upload stopped."), std::string::npos);
    EXPECT_EQ(rateSwitches().substr(0, 2), "10") << "asked again when the first answer was lost";
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    EXPECT_FALSE(fs::exists(folder() / "RED.txt")) << "a partial channel is not saved";
}

TEST_F(Tab4SimTest, CalibrationCheckOfTheYellowStandard) {
    const struct {
        const char* what;
        std::uint8_t red, irf, irt;
        bool pass;
    } cases[] = {{"calibrated", 120, 160, 170, true}, {"too dark", 120, 100, 110, false}};
    for (const auto& c : cases) {
        sim::Scenario scenario;
        scenario.images = {
            {0, Bytes(37500, c.red)}, {1, Bytes(37500, c.irf)}, {2, Bytes(37500, c.irt)}};
        start(scenario);
        // The return block is zero-initialised; 'V' is expected to answer with status 's'.
        tReturnData ret{};
        ASSERT_EQ(dev_.iCommand_V(&ret), 0);
        EXPECT_EQ(ret.cStatus, 's');
        dev_.iCommand_C(&ret);
        settings_.checkCalibration = true;
        settings_.channels = {true, true, true, false};
        // The real clock is used here because folder() is not consulted.
        settings_.clock = [] { return std::chrono::system_clock::now(); };
        const UploadOutcome out = run();
        // With checkCalibration set the outcome carries a verdict: 160+170=330 passes, while
        // 100+110=210 does not.
        ASSERT_TRUE(out.calibration) << c.what;
        EXPECT_EQ(out.calibration->pass(), c.pass) << c.what;
        dev_.vCloseComm();
        sim_.reset();
    }
    // Images whose files exceed the check's limits are not evaluated.
    sim::Scenario big;
    // 400×300 gives 120,000 bytes per image, over the check's limits, so the upload completes
    // without a verdict.
    big.cis.il = 400;
    big.cis.iw = 300;
    start(big);
    settings_.checkCalibration = true;
    settings_.channels = {true, true, true, false};
    settings_.clock = uploadTime;
    const UploadOutcome out = run();
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.calibration);
}

TEST_F(Tab4SimTest, DenominationsReadAndWritten) {
    start({});
    tReturnData ret{};
    // 'K' reads the supported list and 'P' the configured one; the names are decoded from the
    // reply's code pairs.
    DenominationOutcome supported = readDenominations(dev_, texts_, 'K', ret);
    EXPECT_TRUE(supported.ok);
    EXPECT_EQ(supported.names, (std::vector<std::string>{"CNY 100 B", "CNY 100 C;", "EUR 5 A;"}));
    EXPECT_EQ(supported.line, "Read successful!");

    // The module answers 'w' to the unsupported code, and the line lists that code from the reply.
    DenominationOutcome wrong = writeDenominations(dev_, texts_, {"EUR 5 B;"}, ret);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(ret.cStatus, 'w');
    EXPECT_EQ(wrong.line, "Wrong money code[0]:0x234 ");
    // The write request carries 60 bytes of data.
    EXPECT_EQ(sim_->requests().back().data.size(), 60u);

    DenominationOutcome set = writeDenominations(dev_, texts_, {"EUR 5 A;", "CNY 100 C"}, ret);
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.line, "Set successful!");
    DenominationOutcome configured = readDenominations(dev_, texts_, 'P', ret);
    // The configured names come back in the order they were set.
    EXPECT_EQ(configured.names, (std::vector<std::string>{"EUR 5 A;", "CNY 100 C;"}));

    // One error reply to 'K' makes the read report its failure line.
    fault(sim::FaultKind::Error, 'K', 1, 0x9003);
    EXPECT_EQ(readDenominations(dev_, texts_, 'K', ret).line, "operate failed!");
}

// "AutoUpLoad": the trade uploads the images of every note, and stopping the trade during an
// upload still lowers the rate.
class QuietTradeSink : public ITradeSink {
  public:
    // Every trade callback is ignored; the test checks requests and counts only.
    void showResult(const std::string&, const tReturnData&) override {}
    void showNotes(const std::string&, const std::string&) override {}
    void showImage(const fs::path&) override {}
    void tradeEnded() override {}
};

TEST_F(Tab4SimTest, ATradeWithAutoUploadFetchesTheImagesOfEveryNote) {
    sim::Scenario scenario;
    scenario.notes.resize(2);
    start(scenario);
    QuietTradeSink tradeSink;
    CTradeSequence trade(dev_, tradeSink);
    TradeSettings trading;
    settings_.channels = {false, false, false, true};
    std::atomic<int> uploads{0};
    // The trade calls this after each note; it runs the same upload with the shared settings and
    // counts each call.
    trading.uploadImages = [&](const CTexts& texts, UploadControl& control) {
        runImageUpload(dev_, texts, settings_, sink_, control);
        ++uploads;
    };
    trade.setAutoUpload(true);
    ASSERT_TRUE(trade.start(texts_, trading));
    ASSERT_TRUE(waitUntil([&] { return uploads == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(sim_->notesDeposited(), 2);
    EXPECT_TRUE(trade.stop());
    const std::string sent = commands();
    // MAG only gives '6', the switch up, two blocks and the empty reply, the switch down, then
    // 'V'.
    EXPECT_NE(sent.find("QM6s555sV"), std::string::npos) << "after each note, before 'V': " << sent;
    // Each of the two uploads switches up and down once.
    EXPECT_EQ(rateSwitches(), "1010");
    EXPECT_EQ(sim_->lineBaud(), 19200u);

    // Stopped while an upload fetches: the trade ends, the rate goes back.
    dev_.vCloseComm();
    sim_.reset();
    scenario.notes.resize(1);
    start(scenario);
    // Slowed blocks let the stop land while the upload is still fetching.
    fault(sim::FaultKind::Delay, '5', -1);
    settings_.channels = {true, true, true, true};
    CTradeSequence slow(dev_, tradeSink);
    slow.setAutoUpload(true);
    ASSERT_TRUE(slow.start(texts_, trading));
    ASSERT_TRUE(waitUntil([&] { return commands().find('5') != std::string::npos; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(slow.stop(std::chrono::seconds(2)));
    EXPECT_EQ(rateSwitches().substr(0, 2), "10");
    // The trade's last request is 'E', sent after the rate has gone back down.
    EXPECT_EQ(commands().back(), 'E');
    EXPECT_EQ(sim_->lineBaud(), 19200u);
}

}  // namespace
