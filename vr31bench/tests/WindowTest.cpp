// The windows offscreen: access levels on real controls, relabelling in both languages, a trade
// started from page 1 against the simulated module and stopped by leaving the page, the single
// instance per folder, and screenshots of each page in both languages. Screenshots go to
// $VR31BENCH_SCREENSHOT_DIR when set (docs/images is made that way), else to the test's folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <cstdlib>

#include "Dialogs.h"
#include "MainDlg.h"
#include "kova/profile.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"

// fontconfig keeps its caches until the process ends; they are the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook at start-up and reads one suppression per line; any leak whose
    // stack passes through the fontconfig library is left out of the report.
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace vr31bench;
namespace fs = std::filesystem;
using kova::testsupport::waitUntil;

// Built on the first call and returned by every later one, so each test and helper shares the one
// application of the process.
QApplication& app() {
    static int argc = 1;
    static char name[] = "vr31bench_window_test";
    static char* argv[] = {name, nullptr};
    // The platform has to be chosen before the first QApplication is built, so the window tests
    // run without a display; on later calls, setting it again changes nothing.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals are gone by the time static destructors would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Polls `condition` through waitUntil, processing Qt events before each check so that signals from
// background work and repaints are delivered; gives false when 20 seconds pass without the
// condition holding.
bool waitWithEvents(const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
            app().processEvents();
            return condition();
        },
        std::chrono::seconds(20));
}

// Each test gets a fresh bench on its own temporary root and a started, shown main window.
// TearDown removes the window first, then closes the driver's link, and only then destroys the
// simulator, which may be null when a test never simulated.
class WindowTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        app();
        bench_ = std::make_unique<CBench>(root());
        window_ = std::make_unique<CMainDlg>(*bench_, CMainDlg::Options{false, false});
        // A window that fails to start fails SetUp, and gtest then skips the test body.
        ASSERT_TRUE(window_->start());
        window_->show();
    }
    void TearDown() override {
        window_->close();
        window_.reset();
        bench_->dev.vCloseComm();
        sim_.reset();
    }
    // The titles of the pages now in the tab widget, in order; access levels add and remove pages,
    // so the list changes with applyAccess.
    QStringList tabTitles() const {
        QStringList titles;
        for (int i = 0; i < window_->tabs->count(); ++i) titles << window_->tabs->tabText(i);
        return titles;
    }
    // Pending events are processed first so that the grab shows the widget's latest state; a file
    // of 1000 bytes or less fails the check, as a blank image would.
    void save(QWidget* widget, const std::string& name) {
        app().processEvents();
        const char* dir = std::getenv("VR31BENCH_SCREENSHOT_DIR");
        const fs::path folder = dir ? fs::path(dir) : root();
        const fs::path file = folder / (name + ".png");
        ASSERT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
        EXPECT_GT(fs::file_size(file), 1000u);
    }

    std::unique_ptr<CBench> bench_;
    std::unique_ptr<CMainDlg> window_;
    std::unique_ptr<kova::sim::vr31::Simulator> sim_;
};

// Default access: three pages, PreDeposit enabled, PartTest and UploadOCR hidden. Level 3 adds the
// TiredTest page and shows PartTest, level 4 brings five pages, and level 0 disables PreDeposit
// while GetMacState stays usable.
TEST_F(WindowTest, AccessLevelsShowAndEnableControls) {
    EXPECT_EQ(tabTitles(), (QStringList{"GeneralTest", "Recognise", "Upload&Download"}));
    auto& b = window_->tab1->buttons;
    EXPECT_TRUE(b.at("PreDeposit")->isEnabled());
    EXPECT_TRUE(b.at("PartTest")->isHidden());
    EXPECT_TRUE(b.at("UploadOCR")->isHidden());
    EXPECT_TRUE(window_->tab1->indicators[5]->isHidden()) << "DIV_F only for stacks";

    window_->applyAccess(3);
    EXPECT_EQ(tabTitles(),
              (QStringList{"GeneralTest", "TiredTest", "Recognise", "Upload&Download"}));
    EXPECT_FALSE(b.at("PartTest")->isHidden());
    EXPECT_TRUE(b.at("PartTest")->isEnabled());

    window_->applyAccess(4);
    EXPECT_EQ(window_->tabs->count(), 5);
    EXPECT_TRUE(window_->tab2->buttons[1]->isEnabled());

    window_->applyAccess(0);
    EXPECT_FALSE(b.at("PreDeposit")->isEnabled());
    EXPECT_TRUE(b.at("GetMacState")->isEnabled());
}

// Switching to Chinese relabels the tabs, the first menu, the buttons and the bench's common
// texts; switching back to English restores the button text.
TEST_F(WindowTest, LanguageSwitchRelabelsMenusTabsAndControls) {
    window_->selectLanguage("Chinese");
    EXPECT_EQ(window_->tabs->tabText(0), QString::fromUtf8("常规测试"));
    EXPECT_EQ(window_->menuBar()->actions().front()->text(), QString::fromUtf8("文件(&F)"));
    EXPECT_EQ(window_->tab1->buttons.at("Initialize")->text(), QString::fromUtf8("初始化"));
    EXPECT_EQ(bench_->texts.common(7), "错误码:");
    window_->selectLanguage("English");
    EXPECT_EQ(window_->tab1->buttons.at("Initialize")->text(), "Initialize");
}

// Two notes of the default kind are all accepted, which gives the rate "2 / 2 = 100.00%"; the
// simulator listens on COM 11 and the driver opens it at 19200.
TEST_F(WindowTest, TradeFromPageOneAndLeavingThePageStopsIt) {
    kova::sim::vr31::Scenario scenario;
    scenario.notes.resize(2);
    sim_ = std::make_unique<kova::sim::vr31::Simulator>(scenario, 11);
    ASSERT_EQ(bench_->dev.iOpenSerial(11, 19200), 0);
    // PreDeposit disables itself at once; the trade's progress reaches the rate label only through
    // events, hence waitWithEvents.
    window_->tab1->buttons.at("PreDeposit")->click();
    EXPECT_FALSE(window_->tab1->buttons.at("PreDeposit")->isEnabled());
    ASSERT_TRUE(waitWithEvents([&] { return window_->tab1->rate->text() == "2 / 2 = 100.00%"; }))
        << window_->tab1->rate->text().toStdString();
    EXPECT_NE(window_->tab1->notes->toPlainText().indexOf("CNY_100A"), -1);

    window_->tabs->setCurrentIndex(1);  // leave page 1: the trade is stopped
    EXPECT_EQ(window_->tabs->currentIndex(), 1);
    EXPECT_TRUE(
        waitWithEvents([&] { return window_->tab1->buttons.at("PreDeposit")->isEnabled(); }));
    // The last request the module saw must be 'E', the command that leaves the prepared state, and
    // both notes must have gone into the cashbox.
    EXPECT_EQ(sim_->requests().back().command, 'E');
    EXPECT_EQ(sim_->notesDeposited(), 2);

    window_->tabs->setCurrentIndex(0);
    window_->tab1->buttons.at("PreDeposit")->click();
    ASSERT_TRUE(
        waitWithEvents([&] { return !window_->tab1->buttons.at("PreDeposit")->isEnabled(); }));
    // The request count taken before the click shows that ExitPreDeposit sent new requests and did
    // not just reuse the 'E' left over from the first trade.
    const auto before = sim_->requests().size();
    window_->tab1->buttons.at("ExitPreDeposit")->click();  // ends the running trade
    EXPECT_TRUE(
        waitWithEvents([&] { return window_->tab1->buttons.at("PreDeposit")->isEnabled(); }));
    EXPECT_GT(sim_->requests().size(), before);
    EXPECT_EQ(sim_->requests().back().command, 'E');
}

// The checked Refresh box keeps asking for the machine state ('A'); at least three such requests
// prove that it repeats rather than asks once.
TEST_F(WindowTest, RefreshAndInitializeRunInTheBackgroundAndLeavingEndsTheRefresh) {
    sim_ = std::make_unique<kova::sim::vr31::Simulator>(kova::sim::vr31::Scenario{}, 13);
    ASSERT_EQ(bench_->dev.iOpenSerial(13, 19200), 0);
    CTab1Dlg* page = window_->tab1;
    page->buttons.at("Refresh")->click();
    ASSERT_TRUE(waitWithEvents([&] {
        std::size_t a = 0;
        for (const auto& r : sim_->requests()) a += r.command == 'A';
        return a >= 3;
    })) << "GetMacState repeats";
    // Indicator 8 turns blue once a refresh has reported the cashbox present.
    EXPECT_NE(page->indicators[8]->styleSheet().indexOf("blue"), -1) << "CBExist set";
    window_->tabs->setCurrentIndex(1);
    // Leaving page 1 unchecks Refresh, which ends the repeating state requests.
    EXPECT_FALSE(static_cast<QCheckBox*>(page->buttons.at("Refresh"))->isChecked());
    window_->tabs->setCurrentIndex(0);

    page->buttons.at("Initialize")->click();
    // Initialize stays disabled while its background work runs and is enabled again when that work
    // ends, after which its result text holds "Init".
    EXPECT_FALSE(page->buttons.at("Initialize")->isEnabled());
    ASSERT_TRUE(waitWithEvents([&] { return page->buttons.at("Initialize")->isEnabled(); }));
    EXPECT_NE(page->result->toPlainText().indexOf("Init"), -1);

    // The result is checked right after the click, with no wait.
    page->buttons.at("GetMacState")->click();
    EXPECT_NE(page->result->toPlainText().indexOf("GetMacState"), -1);
}

// Every numbered control of the windows has its text in both language files.
TEST_F(WindowTest, EveryNumberedControlHasATextInBothLanguages) {
    // The part test dialog is parented to the window, which frees it; the others live on the
    // stack. Each number forms the label key with a control's ctrlId, e.g. dialog 142 and control
    // 1150 give "IDD142_1150".
    auto* part = new CPartTestDlg(*bench_, window_.get());
    CLoginDlg login(*bench_, nullptr);
    CEditBoxDlg edit(*bench_, nullptr, false);
    CCommDlg comm(*bench_, nullptr, [](const QString&) {});
    CDevTypeDlg type(*bench_, nullptr);
    const std::pair<QWidget*, int> dialogs[] = {
        {window_->tab1, 130}, {window_->tab2, 135}, {part, 142}, {&edit, 143},
        {&comm, 144},         {&login, 146},        {&type, 147}};
    for (const char* language : {"English", "Chinese"}) {
        bench_->lang.SelectLanguage(language);
        for (const auto& [dialog, number] : dialogs) {
            for (QWidget* child : dialog->findChildren<QWidget*>()) {
                const QVariant id = child->property("ctrlId");
                // Widgets without a ctrlId are layout or internal children and carry no label.
                if (!id.isValid() || qobject_cast<QLineEdit*>(child) ||
                    qobject_cast<QComboBox*>(child))
                    continue;  // edit fields carry a number but no text
                const std::string key =
                    "IDD" + std::to_string(number) + "_" + std::to_string(id.toInt());
                EXPECT_FALSE(bench_->lang.GetLabel(key).empty()) << language << " " << key;
            }
        }
    }
}

// Three notes with the second rejected (code 0x45) give 2 accepted of 3, so the rate reads "2 / 3
// = 66.67%". Access 4 makes both pages present for the screenshots.
TEST_F(WindowTest, ScreenshotsOfEachPageInBothLanguages) {
    kova::sim::vr31::Scenario scenario;
    scenario.notes.resize(3);
    scenario.notes[1].kind = kova::sim::vr31::Note::Rejected;
    scenario.notes[1].rejectCode = 0x45;
    sim_ = std::make_unique<kova::sim::vr31::Simulator>(scenario, 12);
    ASSERT_EQ(bench_->dev.iOpenSerial(12, 19200), 0);
    window_->applyAccess(4);
    window_->resize(1100, 680);
    window_->tab1->buttons.at("PreDeposit")->click();
    ASSERT_TRUE(waitWithEvents([&] { return window_->tab1->rate->text() == "2 / 3 = 66.67%"; }));
    auto* part = new CPartTestDlg(*bench_, window_.get());
    for (const char* language : {"English", "Chinese"}) {
        window_->selectLanguage(language);
        // The part test dialog is relabelled by its own call after the window's language changes.
        part->relabel();
        const std::string suffix = language == std::string("English") ? "en" : "zh";
        window_->tabs->setCurrentWidget(window_->tab1);
        save(window_.get(), "vr31bench-page1-" + suffix);
        window_->tabs->setCurrentWidget(window_->tab2);
        save(window_.get(), "vr31bench-page2-" + suffix);
        window_->tabs->setCurrentWidget(window_->tab1);
        part->resize(620, 420);
        for (auto* b : part->findChildren<QPushButton*>())
            if (b->property("ctrlId").toInt() == 1150) b->click();  // the code-disc test
        EXPECT_NE(part->result->toPlainText().indexOf("Avg time is: 650 us"), -1);
        save(part, "vr31bench-parttest-" + suffix);
        CLoginDlg login(*bench_, nullptr);
        save(&login, "vr31bench-login-" + suffix);
        CCommDlg comm(*bench_, nullptr, [](const QString&) {});
        ASSERT_TRUE(comm.load());
        save(&comm, "vr31bench-comm-" + suffix);
    }
}

TEST_F(WindowTest, CommSettingsWithUsbHideTheSerialControls) {
    // COMMTYPE 2 selects USB, so the loaded dialog checks USB and hides the serial port;
    // unchecking it shows the port at its first entry.
    kova::profile::writeString("VR31", "COMMTYPE", "2", bench_->lang.settingPath().string());
    CCommDlg comm(*bench_, nullptr, [](const QString&) {});
    ASSERT_TRUE(comm.load());
    EXPECT_TRUE(comm.usb->isChecked());
    EXPECT_TRUE(comm.port->isHidden());
    comm.usb->setChecked(false);
    EXPECT_FALSE(comm.port->isHidden());
    EXPECT_EQ(comm.port->currentIndex(), 0);
}

// One copy per folder: a second copy from the same folder hands over and ends; a copy from
// another folder runs on its own.
TEST(SingleInstanceTest, SecondCopyFromTheSameFolderEnds) {
    // Two copies of the built program in folders a and b, each a separate instance folder.
    kova::testsupport::TempRoot root;
    const fs::path program = kova::testsupport::buildBinDir() / "vr31bench";
    for (const char* dir : {"a", "b"}) {
        fs::create_directories(root.path() / dir);
        fs::copy_file(program, root.path() / dir / "vr31bench");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    auto launch = [&](const char* dir) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QString::fromStdString((root.path() / dir / "vr31bench").string()), {});
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    };
    auto first = launch("a");
    // The first copy waits in its login; it listens once its language files are out.
    ASSERT_TRUE(
        waitUntil([&] { return fs::exists(root.path() / "a" / "Language" / "Multi_ch.ini"); },
                  std::chrono::seconds(30)));
    // Up to 20 tries: each second copy from folder a gets 3 seconds to end with exit code 0; one
    // still running or failing is killed and another is launched, as the first copy may not yet be
    // listening.
    bool secondEnded = false;
    for (int attempt = 0; attempt < 20 && !secondEnded; ++attempt) {
        auto second = launch("a");
        secondEnded = second->waitForFinished(3000) && second->exitCode() == 0;
        if (!secondEnded) {
            second->kill();
            second->waitForFinished();
        }
    }
    EXPECT_TRUE(secondEnded);
    // A copy from folder b must still be running after 3 seconds.
    auto other = launch("b");
    EXPECT_FALSE(other->waitForFinished(3000)) << "a copy from another folder keeps running";
    // Polite termination first, then a kill if the process outlives 5 seconds.
    for (QProcess* p : {first.get(), other.get()}) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished();
    }
}

// The tool reads the new level 3 code from standard input, and closing the channel ends that
// input. Afterwards the secrets in the folder map the new code to level 3, and the other code
// checked still gives level 2.
TEST(SetSecretTest, TheToolStoresANewCodeAsAHash) {
    kova::testsupport::TempRoot root;
    fs::copy_file(kova::testsupport::buildBinDir() / "vr31bench", root.path() / "vr31bench");
    QProcess p;
    p.start(QString::fromStdString((root.path() / "vr31bench").string()),
            {"--set-secret", "level3"});
    ASSERT_TRUE(p.waitForStarted(5000));
    p.write("Third-Level\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    CSecrets secrets(root.path());
    EXPECT_EQ(secrets.levelForCode("Third-Level"), 3);
    EXPECT_EQ(secrets.levelForCode("QZ64"), 2);
}

}  // namespace
