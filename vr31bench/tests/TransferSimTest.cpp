// Page 5's jobs against the simulated module on a pseudo-terminal: S-record and boot-image
// downloads whose frames the module checks (CRC and records), malformed files refused before
// anything is sent, the USB refusal, cancel, the countdown and a bounded stop, and the log
// upload to a dated file ending at FF FF FF FF, its break and the single record.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "FirmwareSamples.h"
#include "Tab4TestData.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/FirmwareTransfer.h"
#include "vr31bench/LangManager.h"

namespace {

using namespace vr31bench;
using namespace vr31bench::samples;
namespace sim = kova::sim::vr31;
namespace fs = std::filesystem;
using kova::testsupport::waitUntil;
using std::chrono::milliseconds;
// Port shared by the simulator, the device and every reopen done by the transfer.
constexpr int kPort = 14;

// Records what the transfer reports. Lines are joined exactly as sent, so shown() is a substring
// search; messages become "title|text", plus "|error" when flagged.
class RecordingSink : public ITransferSink {
  public:
    void showLine(const std::string& line) override {
        std::lock_guard lock(mutex_);
        lines_ += line;
    }
    void showMessage(const std::string& title, const std::string& text, bool error) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(title + "|" + text + (error ? "|error" : ""));
    }
    void progressRange(std::size_t maximum) override { maximum_ = maximum; }
    // onProgress runs inside the report itself, which lets a test cancel or break from the middle
    // of a job.
    void progress(std::size_t value) override {
        last_ = value;
        if (onProgress) onProgress(value);
    }
    void downloadBegan() override { began_ = true; }
    void updating(bool on) override {
        // Latches: a later call with false does not clear it.
        if (on) updated_ = true;
    }
    // Counts every job that ended, across the whole test.
    void jobEnded() override { ++ended_; }

    std::string lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::function<void(std::size_t)> onProgress;  // set before a job starts
    std::atomic<std::size_t> maximum_{0}, last_{0};
    std::atomic<bool> began_{false}, updated_{false};
    std::atomic<int> ended_{0};

  private:
    mutable std::mutex mutex_;
    std::string lines_;
    std::vector<std::string> messages_;
};

class TransferSimTest : public kova::testsupport::RootedTest {
  protected:
    // Caps the boot prompt at 20 ms, e.g. a 50 s scenario becomes 20 ms, so ordinary downloads do
    // not wait on the boot loader; startAsIs keeps the scenario's own delay for tests of a silent
    // module.
    void start(sim::Scenario scenario) {
        scenario.bootPrompt = std::min(scenario.bootPrompt, milliseconds(20));
        startAsIs(std::move(scenario));
    }
    void startAsIs(sim::Scenario scenario) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(dev_.iOpenSerial(kPort, 19200), 0);
        CLangManager lang(root());
        texts_ = lang.texts();
        settings_.logFolder = root() / "LogData";
        // A fixed clock makes the log file name predictable for the upload tests.
        settings_.clock = test::exampleMoment;
    }
    // Stopping the transfer before closing the link and dropping the simulator keeps the worker
    // off a closed port.
    void TearDown() override {
        transfer_.stop();
        dev_.vCloseComm();
        sim_.reset();
    }
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path file = root() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    fs::path write(const std::string& name, const Bytes& bytes) {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    // The count is cumulative, so a test's second job waits for 2.
    bool ended(int jobs = 1) const {
        return waitUntil([&] { return sink_.ended_ >= jobs; }, std::chrono::seconds(30));
    }
    // Raw Tab5 text, compared as a substring of the recorded lines.
    const std::string& text(int index) const { return texts_.at(CTexts::Tab5, index); }
    bool shown(int index) const { return sink_.lines().find(text(index)) != std::string::npos; }
    std::string commands() const {
        std::string out;
        // Each request's command byte, read as a character.
        for (const auto& r : sim_->requests()) out += static_cast<char>(r.command);
        return out;
    }
    // Command byte of each download frame, in order; e.g. {0x1E, 0x1C}.
    std::vector<std::uint8_t> downloadCommands() const {
        std::vector<std::uint8_t> out;
        for (const auto& d : sim_->downloads()) out.push_back(d.command);
        return out;
    }

    OVR31Dev dev_;
    std::unique_ptr<sim::Simulator> sim_;
    CTexts texts_;
    TransferSettings settings_;
    RecordingSink sink_;
    // 1 unless a test changes it; the USB-refusal test sets 2.
    int linkKind_ = 1;
    std::vector<unsigned long> reopened_;  // rates the jobs reopened the link at
    // Declared last, so it is built after the device, the sink and the two fields its callbacks
    // use.
    CFirmwareTransfer transfer_{dev_,
                                {[this] { return linkKind_; },
                                 [this](int, unsigned long baud) {
                                     reopened_.push_back(baud);
                                     return dev_.iOpenSerial(kPort, baud);
                                 }},
                                sink_};
};

// A 40-line S-record file: one empty 0x1E frame, one frame per line and a closing 0x1D frame, each
// with a CRC the module checked. Progress is counted in bytes of the file, and the link runs at
// 115200 for the job and is back at 19200 afterwards.
TEST_F(TransferSimTest, AnSRecordFileIsDownloadedAndTheModuleChecksEveryFrame) {
    start({});
    const auto lines = sampleLines(40);
    const fs::path file = write("MAIN.S", joined(lines));
    ASSERT_TRUE(transfer_.startDownload(file, texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(5) && shown(7) && shown(8)) << sink_.lines();
    EXPECT_FALSE(shown(18)) << sink_.lines();
    // Exactly one message, with title common 3 and text 8 and no error flag.
    EXPECT_EQ(sink_.messages(), std::vector<std::string>{texts_.common(3) + "|" + text(8)});
    EXPECT_TRUE(sink_.began_ && sink_.updated_);
    EXPECT_EQ(sink_.maximum_, fs::file_size(file));
    EXPECT_EQ(sink_.last_, fs::file_size(file));

    // The only regular command is R; everything else travels as download frames.
    EXPECT_EQ(commands(), "R");
    const auto downloads = sim_->downloads();
    // 40 lines give 40 + 2 = 42 frames.
    ASSERT_EQ(downloads.size(), lines.size() + 2);
    for (const auto& d : downloads) EXPECT_TRUE(d.intact) << "CRC checked by the module";
    EXPECT_EQ(downloads.front().command, 0x1E);
    EXPECT_TRUE(downloads.front().data.empty());
    EXPECT_EQ(downloads.back().command, 0x1D);
    Bytes program;
    for (std::size_t i = 0; i < 40; ++i) {
        const Bytes d = sampleData(i);
        program.insert(program.end(), d.begin(), d.end());
    }
    // The records' data is expected to form one contiguous block starting at 0x1000.
    const std::map<std::uint32_t, Bytes> expected{{0x1000, program}};
    EXPECT_EQ(sim_->programMemory(), expected) << "every record's checksum held";
    EXPECT_EQ(reopened_, (std::vector<unsigned long>{115200, 19200}));
    EXPECT_EQ(sim_->moduleBaud(), 19200u);
    tReturnData ret{};
    // A plain command answered at 19200 shows that the device is back at the normal rate.
    EXPECT_EQ(dev_.iCommand_A(&ret), 0) << "the link is back at 19200";
}

// The image is sent in 512-byte blocks behind a frame that carries its length, and a closing frame
// follows.
TEST_F(TransferSimTest, ABootImageIsDownloadedWholeWithItsLength) {
    start({});
    const Bytes image = bootImage(1500);
    ASSERT_TRUE(transfer_.startDownload(write("boot.ais", image), texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(8)) << sink_.lines();
    EXPECT_EQ(sim_->firmware(), image);
    const auto downloads = sim_->downloads();
    // For 1500 bytes: 1 + (1500 + 511) / 512 + 1 = 1 + 3 + 1 = 5 frames, the last block holding
    // 476 bytes.
    ASSERT_EQ(downloads.size(), 1 + (image.size() + 511) / 512 + 1);
    EXPECT_EQ(downloads.front().data, words({static_cast<std::uint32_t>(image.size())}));
    for (const auto& d : downloads) EXPECT_TRUE(d.intact);
    EXPECT_EQ(downloads[1].data.size(), 512u);
}

// Each bad file still starts a job, but the job ends with a message before anything is sent. An
// empty detail always matches, since find of an empty string returns 0.
TEST_F(TransferSimTest, MalformedFilesAreRefusedBeforeTheModuleHearsAnything) {
    start({});
    auto lines = sampleLines(3);
    lines[2][9] = 'g';  // line 3
    Bytes badMagic = bootImage(16);
    // Flipping the lowest bit of the first byte breaks the image's magic.
    badMagic[0] ^= 1;
    struct Case {
        fs::path file;
        std::string message;
        std::string detail;
    } cases[] = {
        {write("bad.s", joined(lines)), texts_.common(4) + "|" + text(4),
         text(21) + " 3: " + text(faultTextIndex(FirmwareFault::BadCharacter))},
        {write("short.S", joined({lines[0]}) + "S1\r\n"), texts_.common(4) + "|" + text(4),
         text(21) + " 2: " + text(faultTextIndex(FirmwareFault::ShortLine))},
        {write("bad.ais", badMagic), texts_.common(3) + "|" + text(0), ""},
        {root() / "missing.ais", texts_.common(4) + "|" + text(4), ""},
    };
    int jobs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_TRUE(transfer_.startDownload(c.file, texts_, settings_));
        ASSERT_TRUE(ended(++jobs));
        const auto messages = sink_.messages();
        ASSERT_FALSE(messages.empty());
        // rfind with position 0 tests that the message starts with the expected title and text.
        EXPECT_EQ(messages.back().rfind(c.message, 0), 0u) << messages.back();
        EXPECT_NE(messages.back().find(c.detail), std::string::npos) << messages.back();
    }
    EXPECT_EQ(sim_->framesReceived(), 0u);
    EXPECT_TRUE(sim_->downloads().empty());
    // No reopen means the file checks all ran before the link was switched to another rate.
    EXPECT_TRUE(reopened_.empty()) << "the link was never touched";
}

// Both refusals happen inside startDownload, which returns false: no job starts, jobEnded is never
// called, and only the two messages are recorded, the USB one flagged as an error.
TEST_F(TransferSimTest, AWrongNameAndAUsbLinkStartNothing) {
    start({});
    const fs::path good = write("main.s", joined(sampleLines(2)));
    EXPECT_FALSE(transfer_.startDownload(write("main.bin", "x"), texts_, settings_));
    linkKind_ = 2;
    EXPECT_FALSE(transfer_.startDownload(good, texts_, settings_));
    const std::vector<std::string> expected{texts_.common(3) + "|" + text(0),
                                            texts_.common(4) + "|" + text(20) + "|error"};
    EXPECT_EQ(sink_.messages(), expected);
    EXPECT_EQ(transfer_.running(), CFirmwareTransfer::Job::None);
    EXPECT_EQ(sim_->framesReceived(), 0u);
    EXPECT_EQ(sink_.ended_, 0);
}

// Cancelling at the first progress report lets the frame already on its way finish; only the 0x1E
// frame and one line frame are sent, with no 0x1D, and the link returns to 19200.
TEST_F(TransferSimTest, CancelDuringADownloadStopsAtTheNextFrame) {
    start({});
    sink_.onProgress = [this](std::size_t) { transfer_.cancelDownload(); };
    ASSERT_TRUE(
        transfer_.startDownload(write("main.s", joined(sampleLines(40))), texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(6) && shown(9)) << sink_.lines();
    EXPECT_FALSE(shown(7));
    EXPECT_EQ(downloadCommands(), (std::vector<std::uint8_t>{0x1E, 0x1C})) << "one line, no end";
    EXPECT_EQ(reopened_.back(), 19200u);
}

// The module stays silent after R, so the worker waits; cancelling only while waitingForModule is
// true releases it with text 6, before any frame is sent.
TEST_F(TransferSimTest, CancelWhileTheModuleHasNotBegunReleasesTheWait) {
    sim::Scenario scenario;
    scenario.bootPrompt = std::chrono::seconds(50);  // the boot loader stays silent
    startAsIs(scenario);
    ASSERT_TRUE(
        transfer_.startDownload(write("main.s", joined(sampleLines(2))), texts_, settings_));
    ASSERT_TRUE(waitUntil([&] { return commands() == "R"; }));
    // As the page does when the countdown runs out: cancel until the worker let go.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (transfer_.waitingForModule()) transfer_.cancelDownload();
            return sink_.ended_ == 1;
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(shown(6)) << sink_.lines();
    EXPECT_FALSE(sink_.began_);
    EXPECT_TRUE(sim_->downloads().empty());
    EXPECT_EQ(reopened_.back(), 19200u);
}

// The worker is held waiting for a silent boot loader; stop with a 3 s limit returns true within
// that time and still reports one ended job with text 6.
TEST_F(TransferSimTest, StoppingIsBoundedWhileTheModuleKeepsTheDownloadWaiting) {
    sim::Scenario scenario;
    scenario.bootPrompt = std::chrono::seconds(50);
    startAsIs(scenario);
    ASSERT_TRUE(transfer_.startDownload(write("boot.ais", bootImage(64)), texts_, settings_));
    ASSERT_TRUE(waitUntil([&] { return transfer_.waitingForModule() && commands() == "R"; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(transfer_.stop(milliseconds(3000)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(3000));
    EXPECT_EQ(sink_.ended_, 1);
    EXPECT_TRUE(shown(6)) << sink_.lines();
}

// The module never answers a 0x1C line frame; the download fails with text 18 instead of 7, and
// the link is still set back to 19200.
TEST_F(TransferSimTest, ABlockTheModuleDoesNotAnswerFailsTheDownload) {
    start({});
    sim::Fault silent;
    silent.kind = sim::FaultKind::Silence;
    silent.onCommand = static_cast<char>(0x1C);
    silent.count = -1;
    sim_->addFault(silent);
    ASSERT_TRUE(
        transfer_.startDownload(write("main.s", joined(sampleLines(2))), texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(18)) << sink_.lines();
    EXPECT_FALSE(shown(7));
    EXPECT_EQ(reopened_.back(), 19200u);
}

// Records are uploaded until one reads FF FF FF FF. Each is written as a six-digit index, a tab,
// its bytes in upper-case hex and CRLF. The upload is bracketed by s commands carrying '1' and
// then '0'.
TEST_F(TransferSimTest, TheLogUploadStopsAtFfFfFfFfAndWritesADatedFile) {
    sim::Scenario scenario;
    scenario.logs = std::vector<Bytes>{{0x30, 0x00, 0x16, 0x03}, {0x00, 0x01, 0xFF}, {0xAB}};
    start(scenario);
    ASSERT_TRUE(transfer_.startLogUpload(texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(11) && shown(12) && shown(14)) << sink_.lines();
    EXPECT_NE(sink_.lines().find(text(13) + " 3"), std::string::npos) << sink_.lines();
    const fs::path file = root() / "LogData" / "VR-31LOG 2026-3-5-14-7.txt";
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    // Record 1, the bytes 00 01 FF, becomes "000001\t0001FF\r\n".
    EXPECT_EQ(content, "000000\t30001603\r\n000001\t0001FF\r\n000002\tAB\r\n");
    EXPECT_EQ(commands(), "slllls") << "records 0 to 3, the fourth is FF FF FF FF";
    const auto requests = sim_->requests();
    EXPECT_EQ(requests[0].data, Bytes{'1'});
    // The fourth l asks for record 3, whose number is sent as the bytes 0 0 3; that record is the
    // FF FF FF FF end mark and is not written to the file.
    EXPECT_EQ(requests[4].data, (Bytes{0, 0, 3}));
    EXPECT_EQ(requests[5].data, Bytes{'0'});
    EXPECT_EQ(sim_->moduleBaud(), 19200u);
    EXPECT_EQ(reopened_, (std::vector<unsigned long>{115200, 19200}));

    // A second upload in the same minute keeps the first file.
    ASSERT_TRUE(transfer_.startLogUpload(texts_, settings_));
    ASSERT_TRUE(ended(2));
    EXPECT_TRUE(fs::exists(root() / "LogData" / "VR-31LOG 2026-3-5-14-7-2.txt"));
    EXPECT_EQ(fs::file_size(file), content.size());
}

// A break requested at record 5 lets that record finish: the file holds six lines, text 15 is
// shown instead of 14, and the module gets its closing s.
TEST_F(TransferSimTest, BreakUploadEndsTheLogUploadAfterTheCurrentRecord) {
    sim::Scenario scenario;
    scenario.logs = std::vector<Bytes>(500, Bytes{1, 2, 3, 4});
    start(scenario);
    sink_.onProgress = [this](std::size_t record) {
        if (record == 5) transfer_.breakUpload();
    };
    ASSERT_TRUE(transfer_.startLogUpload(texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(15)) << sink_.lines();
    EXPECT_FALSE(shown(14));
    std::ifstream in(root() / "LogData" / "VR-31LOG 2026-3-5-14-7.txt", std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 6) << "records 0 to 5";
    EXPECT_EQ(commands().back(), 's') << "the module is switched back";
}

// One record is fetched between two s commands, with its number sent as 0 0 1; one past kMaxRecord
// is refused at start.
TEST_F(TransferSimTest, OneRecordIsShownAndTheModuleSwitchedBack) {
    start({});  // the simulated module's own three records
    ASSERT_TRUE(transfer_.startOneRecord(1, texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_NE(sink_.lines().find(text(13) + " 1\t0002160305" + "0E0810"), std::string::npos)
        << sink_.lines();
    EXPECT_EQ(commands(), "sls");
    EXPECT_EQ(sim_->requests()[1].data, (Bytes{0, 0, 1}));
    EXPECT_FALSE(transfer_.startOneRecord(CFirmwareTransfer::kMaxRecord + 1, texts_, settings_));
}

TEST_F(TransferSimTest, ALogFileThatCannotBeMadeLeavesTheModuleAlone) {
    start({});
    // A plain file sits where the log folder should be, so the log file cannot be created: the job
    // ends with text 10 and the module receives no frame.
    settings_.logFolder = write("LogData", "a file where the folder should be");
    ASSERT_TRUE(transfer_.startLogUpload(texts_, settings_));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(shown(10)) << sink_.lines();
    EXPECT_EQ(sim_->framesReceived(), 0u);
}

}  // namespace
