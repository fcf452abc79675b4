// Page 4 offscreen against the simulated module: an upload from the page stopped by leaving it,
// a complete upload with its files and picture, the calibrations and the calibration check, the
// denominations with a 'W' answered 'w', every numbered control's texts, and the screenshots of
// the page in both languages ($VR31BENCH_SCREENSHOT_DIR when set, else the test's folder).
#include <gtest/gtest.h>

#include "MainDlg.h"
#include "WindowFixture.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"

namespace {

using namespace vr31bench;
using namespace vr31bench::testing;
namespace fs = std::filesystem;
namespace sim = kova::sim::vr31;
// This port is shared by the simulator and the bench's device throughout this file.
constexpr int kPort = 14;

class Tab4WindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        page_ = window_->tab4;
        // Reopening on this port lets the page's baud switches reach the simulator.
        page_->reopen = [this](unsigned long baud) { return bench_->dev.iOpenSerial(kPort, baud); };
        // Message boxes are recorded instead of shown, so nothing blocks and the tests can read
        // the texts.
        page_->messageBox = [this](const std::string&, const std::string& text, Icon) {
            messages_.push_back(text);
        };
    }
    void connectTo(sim::Scenario scenario) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(bench_->dev.iOpenSerial(kPort, 19200), 0);
    }
    QAbstractButton* button(const char* name) {
        // Controls are looked up by name; at() throws for an unknown one.
        return static_cast<QAbstractButton*>(page_->controls.at(name));
    }
    std::string sent() const {
        std::string out;
        for (const auto& r : sim_->requests()) out += static_cast<char>(r.command);
        return out;
    }
    bool uploadDone() {
        // The upload button is enabled again when an upload ends, so waiting on it while
        // processing events waits for that end.
        return waitWithEvents([&] { return button("UploadImg")->isEnabled(); });
    }

    CTab4Dlg* page_ = nullptr;
    std::vector<std::string> messages_;
};

TEST_F(Tab4WindowTest, ThePageIsNotLeftWhileAnUploadRunsAndStopUploadEndsIt) {
    connectTo({});
    sim::Fault slow;
    slow.kind = sim::FaultKind::Delay;
    slow.delay = std::chrono::milliseconds(300);
    slow.onCommand = '5';
    slow.count = -1;
    sim_->addFault(slow);
    window_->showPage(3);
    button("UploadImg")->click();
    EXPECT_FALSE(button("UploadImg")->isEnabled());
    EXPECT_TRUE(button("StopUpload")->isEnabled());
    // Other users of the link are disabled while the upload holds it.
    EXPECT_FALSE(button("ReadConfig")->isEnabled()) << "the link is the upload's meanwhile";
    ASSERT_TRUE(waitWithEvents([&] { return sent().find('5') != std::string::npos; }));
    EXPECT_TRUE(page_->uploading());

    // Switching tabs during an upload leaves page 4 current and shows exactly one message.
    window_->tabs->setCurrentWidget(window_->tab1);
    EXPECT_EQ(window_->tabs->currentWidget(), page_) << "not left while the upload runs";
    EXPECT_TRUE(page_->uploading());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Uploading, please wait!");
    button("StopUpload")->click();
    ASSERT_TRUE(uploadDone());
    EXPECT_FALSE(button("StopUpload")->isEnabled());
    EXPECT_NE(page_->result->toPlainText().indexOf("Upload stopped."), -1);
    // A stop still lowers the rate: the last request is 's' and the line is back at 19,200.
    EXPECT_EQ(sent().back(), 's');
    EXPECT_EQ(sim_->lineBaud(), 19200u);
    window_->tabs->setCurrentWidget(window_->tab1);
    EXPECT_EQ(window_->tabs->currentWidget(), window_->tab1) << "left once the upload ended";

    // Again, stopped without trying to leave first.
    window_->showPage(3);
    // sent() has one character per request, so the request count is where the search for this
    // run's '5' starts.
    const auto before = sim_->requests().size();
    button("UploadImg")->click();
    ASSERT_TRUE(waitWithEvents([&] { return sent().find('5', before) != std::string::npos; }));
    button("StopUpload")->click();
    ASSERT_TRUE(uploadDone());
    // Each stop appends its own line, so there are two.
    EXPECT_EQ(page_->result->toPlainText().count("Upload stopped."), 2);
    EXPECT_EQ(sim_->lineBaud(), 19200u);
}

TEST_F(Tab4WindowTest, UploadShowsFilesAndPictureAndSelectAllClearsTheChannels) {
    connectTo({});
    // Level 3 writes raw text and pictures, which gives the folder plus eight files.
    window_->applyAccess(3);
    window_->showPage(3);
    button("UploadImg")->click();
    ASSERT_TRUE(uploadDone());
    EXPECT_EQ(page_->files->count(), 9) << "the folder and eight files";
    // Item 0 holds the folder's full path in UserRole; later items show paths relative to root.
    const fs::path folder = page_->files->item(0)->data(Qt::UserRole).toString().toStdString();
    EXPECT_EQ(folder.parent_path(), root() / "ImageData");
    EXPECT_EQ(page_->files->item(8)->text().toStdString(),
              "ImageData/" + folder.filename().string() + "/MAG.svg");
    EXPECT_FALSE(page_->controls.at("Calibration")->isHidden()) << "shown at level 3";
    EXPECT_TRUE(fs::exists(folder / "MAG.svg"));
    EXPECT_NE(page_->result->toPlainText().indexOf("All images upload complete."), -1);
    EXPECT_EQ(page_->progress->value(), 0);

    // Unchecking SelectAll unchecks the channels: only the rate is switched.
    page_->channels[0]->setChecked(false);
    // SelectAll follows the channel boxes: unchecked when any is off, checked when all are on.
    EXPECT_FALSE(static_cast<QCheckBox*>(button("SelectAll"))->isChecked());
    page_->channels[0]->setChecked(true);
    EXPECT_TRUE(static_cast<QCheckBox*>(button("SelectAll"))->isChecked());
    button("SelectAll")->click();
    for (QCheckBox* box : page_->channels) EXPECT_FALSE(box->isChecked());
    const auto before = sim_->requests().size();
    button("UploadImg")->click();
    ASSERT_TRUE(uploadDone());
    // With nothing checked, only the parameter read and the two rate switches are sent.
    EXPECT_EQ(sent().substr(before), "6ss");
}

TEST_F(Tab4WindowTest, CalibrationsAndTheCalibrationCheck) {
    sim::Scenario scenario;
    scenario.images = {{0, std::vector<std::uint8_t>(37500, 120)},
                       {1, std::vector<std::uint8_t>(37500, 160)},
                       {2, std::vector<std::uint8_t>(37500, 170)}};
    connectTo(scenario);
    window_->applyAccess(3);
    window_->showPage(3);
    // AdjWhiteVoltage is enabled only between the first and second calibration.
    EXPECT_FALSE(button("AdjWhiteVoltage")->isEnabled());
    button("AdjBlackVoltage")->click();
    EXPECT_TRUE(button("AdjWhiteVoltage")->isEnabled()) << "after calibration 1";
    button("AdjWhiteVoltage")->click();
    EXPECT_FALSE(button("AdjWhiteVoltage")->isEnabled()) << "after calibration 2";
    EXPECT_NE(page_->result->toPlainText().indexOf("Image2 adjust mode"), -1);
    // The second request is the second calibration's 'J', carrying the data byte '1'.
    EXPECT_EQ(sim_->requests()[1].data, std::vector<std::uint8_t>{'1'});

    page_->channels[0]->setChecked(false);  // the check takes RED, IRF and IRT anyway
    button("AdjResultCheck")->click();
    // Two messages are expected: the prompt before the check and the result after it.
    ASSERT_TRUE(waitWithEvents([&] { return messages_.size() == 2; }));
    EXPECT_EQ(messages_[0], "Please use yellow standard to complete the calibration.");
    EXPECT_EQ(messages_[1], "Success!");
    // The two calibrations, then 'V' and 'C', then the upload's '6' and rate switch.
    EXPECT_EQ(sent().substr(0, 6), "JJVC6s");
    EXPECT_NE(page_->result->toPlainText().indexOf("Calibration value: 330"), -1);
}

TEST_F(Tab4WindowTest, DenominationsAndAWrongMoneyCode) {
    sim::Scenario scenario;
    // Two codes are configured; the second is one the simulator rejects.
    scenario.configured = {0x27, 0x01, 0x23, 0x04};  // EUR 5 B; is not supported
    connectTo(scenario);
    window_->showPage(3);
    button("RecList")->click();
    ASSERT_EQ(page_->denominations->count(), 2);
    EXPECT_EQ(page_->denominations->item(1)->text(), "EUR 5 B;");
    EXPECT_EQ(page_->denominations->item(1)->checkState(), Qt::Checked);
    // Writing the rejected code brings back 'w' and the wrong-code line.
    button("SetConfig")->click();
    EXPECT_NE(page_->result->toPlainText().indexOf("Wrong money code[0]:0x234"), -1)
        << page_->result->toPlainText().toStdString();
    page_->denominations->item(1)->setCheckState(Qt::Unchecked);
    // With that code unchecked, only the supported one is written.
    button("SetConfig")->click();
    EXPECT_NE(page_->result->toPlainText().indexOf("Set successful!"), -1);
    button("ReadConfig")->click();
    EXPECT_EQ(page_->denominations->count(), 3);
}

TEST_F(Tab4WindowTest, EveryNumberedControlHasATextInBothLanguages) {
    for (const char* language : {"English", "Chinese"}) {
        bench_->lang.SelectLanguage(language);
        // Only widgets with a ctrlId property are checked, under the key IDD140_ plus that id.
        for (QWidget* child : page_->findChildren<QWidget*>()) {
            const QVariant id = child->property("ctrlId");
            if (!id.isValid()) continue;
            const std::string key = "IDD140_" + std::to_string(id.toInt());
            EXPECT_FALSE(bench_->lang.GetLabel(key).empty()) << language << " " << key;
        }
    }
}

TEST_F(Tab4WindowTest, ScreenshotsOfPageFourInBothLanguages) {
    connectTo({});
    window_->applyAccess(3);
    // A fixed size gives both screenshots the same dimensions.
    window_->resize(1100, 680);
    window_->showPage(3);
    button("ReadConfig")->click();
    button("UploadImg")->click();  // MAG last: the picture shows its curves
    ASSERT_TRUE(uploadDone());
    for (const char* language : {"English", "Chinese"}) {
        window_->selectLanguage(language);
        window_->showPage(3);
        // The suffix is en or zh, from the language name.
        const std::string suffix = language == std::string("English") ? "en" : "zh";
        save(window_.get(), "vr31bench-page4-" + suffix);
    }
}

TEST_F(Tab4WindowTest, AutoUploadDuringATradeFromPageOne) {
    sim::Scenario scenario;
    scenario.notes.resize(1);
    connectTo(scenario);
    window_->applyAccess(3);
    // Only MAG stays checked, so the upload writes MAG.txt and MAG.svg.
    for (int i = 0; i < 3; ++i) page_->channels[i]->setChecked(false);  // MAG only
    CTab1Dlg* trade = window_->tab1;
    trade->buttons.at("PreDeposit")->click();
    trade->buttons.at("AutoUpLoad")->click();
    ASSERT_TRUE(waitWithEvents([&] { return page_->files->count() == 3; }))
        << "the folder, MAG.txt and MAG.svg";
    EXPECT_TRUE(page_->files->item(2)->text().endsWith("/MAG.svg"));
    window_->tabs->setCurrentWidget(page_);  // leaving page 1 ends the trade
    // PreDeposit is enabled again once the trade has ended.
    ASSERT_TRUE(waitWithEvents([&] { return trade->buttons.at("PreDeposit")->isEnabled(); }));
    EXPECT_EQ(sim_->lineBaud(), 19200u);
}

}  // namespace
