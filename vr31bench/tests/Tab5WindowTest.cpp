// Page 5 offscreen: its controls relabelled in both languages, a download and a log upload
// against the simulated module started from its buttons, the wrong-file box, the countdown
// cancelling a download the module never begins, leaving the page stopping a running job, and
// the page's screenshots in both languages.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <fstream>

#include "FirmwareSamples.h"
#include "MainDlg.h"
#include "WindowFixture.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"

namespace {

using namespace vr31bench;
using namespace vr31bench::testing;
namespace fs = std::filesystem;
namespace sim = kova::sim::vr31;
// Port number shared by the simulator and the page's reopen callback, so every job the page starts
// reaches the same simulated module.
constexpr int kPort = 15;

// Page 5 of the main window driven through its widgets; window_, bench_, presenter_, root(),
// save() and waitWithEvents come from WindowTest.
class Tab5WindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        page_ = window_->tab5;
        // The page gets two callbacks: one reports the device's link kind, the other reopens the
        // serial link at a given rate and always uses kPort, ignoring its first argument.
        page_->setLink(
            {[this] { return bench_->dev.iLinkKind(); },
             [this](int, unsigned long baud) { return bench_->dev.iOpenSerial(kPort, baud); }});
    }
    // The simulator is created before the device opens kPort, so the open at 19200 finds the
    // module already listening.
    void startModule(sim::Scenario scenario) {
        sim_ = std::make_unique<sim::Simulator>(std::move(scenario), kPort);
        ASSERT_EQ(bench_->dev.iOpenSerial(kPort, 19200), 0);
    }
    // Writes the file in binary under the temporary root, replacing any earlier file of that name,
    // and returns its full path.
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(root() / name, std::ios::binary) << text;
        return root() / name;
    }
    // The Tab5 text at index, passed through displayText so it compares equal to what a widget
    // shows.
    QString text(int index) const { return displayText(bench_->texts.at(CTexts::Tab5, index)); }
    bool resultHas(int index) const { return page_->result->toPlainText().contains(text(index)); }
    // Idle needs both conditions: the job has ended and the page has re-enabled Download.
    bool idle() const { return !page_->busy() && page_->download->isEnabled(); }

    CTab5Dlg* page_ = nullptr;
};

// For each language, every child widget carrying a ctrlId property, other than line edits, must
// have a label under the key "IDD141_" plus that id; e.g. ctrlId 1001 looks up "IDD141_1001".
TEST_F(Tab5WindowTest, EveryNumberedControlHasATextInBothLanguages) {
    for (const char* language : {"English", "Chinese"}) {
        bench_->lang.SelectLanguage(language);
        for (QWidget* child : page_->findChildren<QWidget*>()) {
            const QVariant id = child->property("ctrlId");
            if (!id.isValid() || qobject_cast<QLineEdit*>(child)) continue;  // edit fields
            const std::string key = "IDD141_" + std::to_string(id.toInt());
            EXPECT_FALSE(bench_->lang.GetLabel(key).empty()) << language << " " << key;
        }
    }
    // Switching through the window, not only the language manager, is what relabels the page's
    // buttons.
    window_->selectLanguage("Chinese");
    EXPECT_EQ(page_->uploadAll->text(), QString::fromUtf8("上传全部日志"));
    window_->selectLanguage("English");
    EXPECT_EQ(page_->download->text(), "DownLoad");
}

// The name main.bin is refused at the click: the box shows Tab5 text 0, Download stays enabled and
// not one frame reaches the module.
TEST_F(Tab5WindowTest, AWrongFileNameOpensTheBoxAndStartsNothing) {
    startModule({});
    window_->showPage(4);
    page_->path->setText(QString::fromStdString(write("main.bin", "x").string()));
    page_->download->click();
    // The box is searched among the page's children while events run, because it only appears once
    // the click has been processed.
    ASSERT_TRUE(waitWithEvents([&] { return !page_->findChildren<QMessageBox*>().isEmpty(); }));
    EXPECT_EQ(page_->findChildren<QMessageBox*>().front()->text(), text(0));
    EXPECT_TRUE(page_->download->isEnabled());
    EXPECT_EQ(sim_->framesReceived(), 0u);
}

TEST_F(Tab5WindowTest, TheCountdownCancelsADownloadTheModuleNeverBegins) {
    sim::Scenario scenario;
    // With the module kept silent for 50 s, the 60-step countdown is what has to end the job.
    scenario.bootPrompt = std::chrono::seconds(50);  // the boot loader stays silent
    startModule(scenario);
    window_->showPage(4);
    page_->path->setText(
        QString::fromStdString(write("MAIN.S", samples::joined(samples::sampleLines(2))).string()));
    page_->download->click();
    // Download is disabled as soon as the job starts and the countdown begins at 60.
    EXPECT_FALSE(page_->download->isEnabled());
    EXPECT_EQ(page_->countdown->text(), "60");
    page_->countdown->setText("2");  // two ticks of the real one-second timer are left
    // Once the countdown reaches 0 the page cancels the job itself; the result box then holds Tab5
    // text 6 and the module has stored no download.
    ASSERT_TRUE(waitWithEvents([&] { return idle(); }));
    EXPECT_EQ(page_->countdown->text(), "0");
    EXPECT_TRUE(resultHas(6)) << page_->result->toPlainText().toStdString();
    EXPECT_TRUE(sim_->downloads().empty());
}

// Once the module has received its first request, leaving the page is refused with one warning and
// the job keeps running; after Cancel has ended it, the page can be left.
TEST_F(Tab5WindowTest, ThePageIsNotLeftWhileADownloadRunsAndCancleEndsIt) {
    sim::Scenario scenario;
    scenario.bootPrompt = std::chrono::seconds(50);
    startModule(scenario);
    window_->showPage(4);
    window_->tabs->setCurrentWidget(page_);
    page_->path->setText(
        QString::fromStdString(write("main.s", samples::joined(samples::sampleLines(2))).string()));
    page_->download->click();
    ASSERT_TRUE(page_->busy());
    // Polled without running events, since the simulator answers on its own, independently of the
    // Qt event loop.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return !sim_->requests().empty(); }));
    window_->tabs->setCurrentWidget(window_->tab1);
    EXPECT_EQ(window_->tabs->currentWidget(), page_) << "a download cut short leaves no program";
    // presenter_ records boxes instead of showing them, so exactly one warning is counted for the
    // refused tab change.
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text, "Program is being downloaded.");
    EXPECT_EQ(presenter_.boxes[0].icon, Icon::Warning);
    EXPECT_TRUE(page_->busy());

    page_->cancel->click();
    ASSERT_TRUE(waitWithEvents([&] { return idle(); }));
    EXPECT_TRUE(resultHas(6));
    // With the job ended, the same tab change now goes through.
    window_->tabs->setCurrentWidget(window_->tab1);
    EXPECT_EQ(window_->tabs->currentWidget(), window_->tab1);
}

// For each language, a 30-line download must end with Tab5 text 8 and a full log upload with text
// 14, and the window is then saved as an image named with an en or zh suffix.
TEST_F(Tab5WindowTest, ScreenshotsAfterADownloadAndALogUploadInBothLanguages) {
    startModule({});
    window_->resize(1100, 680);
    window_->applyAccess(4);
    window_->tabs->setCurrentWidget(page_);
    page_->path->setText(QString::fromStdString(
        write("MAIN.S", samples::joined(samples::sampleLines(30))).string()));
    for (const char* language : {"English", "Chinese"}) {
        window_->selectLanguage(language);
        // Cleared for each pass, so the checks below only see text from this language's run.
        page_->result->clear();
        page_->download->click();
        ASSERT_TRUE(waitWithEvents([&] { return idle(); }));
        EXPECT_TRUE(resultHas(8)) << page_->result->toPlainText().toStdString();
        for (auto* box : page_->findChildren<QMessageBox*>()) box->close();  // "Update complete!"
        page_->uploadAll->click();
        ASSERT_TRUE(waitWithEvents([&] { return idle(); }));
        EXPECT_TRUE(resultHas(14)) << page_->result->toPlainText().toStdString();
        const std::string suffix = language == std::string("English") ? "en" : "zh";
        save(window_.get(), "vr31bench-page5-" + suffix);
    }
    // The uploads left a .txt file in LogData under the root.
    EXPECT_EQ(fs::directory_iterator(root() / "LogData")->path().extension(), ".txt");
}

}  // namespace
