// The window on the offscreen platform: rows with numbers, icons, columns and titles from the
// language file, menu states, the language switch, file mode with its progress and boxes, find,
// live records from tailscope-send in another process, and screenshots in both languages.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <cstdlib>

#include "CommandIds.h"
#include "FilterDialog.h"
#include "HistoryDepthDialog.h"
#include "MainWindow.h"
#include "RowModel.h"
#include "ShippedFiles.h"
#include "TailscopeTesting.h"
#include "kova/profile.h"

// fontconfig keeps its font cache for the life of the process; LeakSanitizer would take that for
// a leak of the test.
extern "C" const char* __lsan_default_suppressions() {
    // fontconfig's library is the only leak source excused.
    return "leak:libfontconfig.so\n";
}

namespace tailscope {
namespace {

using testing::logLine;
using testing::Program;
using testing::writeFile;

// One QApplication serves the whole process. It is created on first use, with the offscreen
// platform set before construction, and its argc and argv are static because QApplication keeps
// references to them.
QApplication& app() {
    static int argc = 1;
    static char name[] = "tailscope_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

class WindowTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        app();
        // The language test later expects the window to rewrite the Language entry written here.
        writeShippedFilesWhenMissing(root());
        writeFile(root() / "Language" / "TAILSCOPE" / "Config.ini", "[Main]\r\nLanguage=1033\r\n");
    }
    std::unique_ptr<MainWindow> window(const std::filesystem::path& socket = {}) {
        auto w = std::make_unique<MainWindow>(root(), socket);
        // Warning boxes go to warnings_ as caption and text, so tests can check them without a
        // modal dialog.
        w->setWarningSink([this](const QString& caption, const QString& text) {
            warnings_.push_back({caption, text});
        });
        w->show();
        return w;
    }
    // Events are processed on each poll, so work that loader threads or the live socket post to
    // the window can run while the test waits, for up to 20 seconds.
    static bool waitFor(const std::function<bool()>& condition) {
        return kova::testsupport::waitUntil(
            [&] {
                QApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(20));
    }
    static void fillSample(MainWindow& w) {
        const char* rows[][3] = {
            {"INFO", "cdm", "Card reader opened on COM3"},
            {"WARNING", "pin", "Key pad slow to answer (1200 ms)"},
            {"ERROR", "cdm", "Card jammed in the transport"},
            {"INFO", "vr31", "Deposit module ready, 2 notes in escrow"},
            {"INFO", "linkhost", "Link COM4 opened at 9600 baud"},
            {"ERROR", "vr31", "Note rejected: code 0x2A"},
        };
        // The six records get times from 10:20:10 to 10:20:15 and go straight to receiveRecord,
        // with no socket.
        int second = 10;
        for (const auto& r : rows) {
            const std::string time = "10:20:" + std::to_string(second++);
            w.receiveRecord(makeLiveRecord(r[0], "2011-05-06", time, r[1], r[2]));
        }
    }
    std::vector<std::pair<QString, QString>> warnings_;
};

QString cell(const MainWindow& w, int row, int column) {
    return w.model()->data(w.model()->index(row, column), Qt::DisplayRole).toString();
}

TEST_F(WindowTest, LiveRowsColumnsAndMenuStates) {
    auto w = window();
    EXPECT_EQ(w->windowTitle(), "Tailscope - Tailscope for Windows");
    EXPECT_FALSE(w->action(ids::ClearDisplay)->isEnabled());
    EXPECT_FALSE(w->action(ids::Find)->isEnabled());
    EXPECT_TRUE(w->action(ids::StopReceiving)->isEnabled());
    EXPECT_FALSE(w->action(ids::RealTimeAccept)->isEnabled());
    ASSERT_EQ(w->model()->columnCount(), 6);
    EXPECT_EQ(w->model()->headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Message");
    EXPECT_EQ(w->view()->columnWidth(1), 110);

    fillSample(*w);
    ASSERT_EQ(w->model()->rowCount(), 6);
    // The number column counts from 1, so the third row shows "3".
    EXPECT_EQ(cell(*w, 2, 0), "3");
    EXPECT_EQ(cell(*w, 2, 3), "cdm");
    EXPECT_EQ(cell(*w, 2, 4), "ERROR");
    EXPECT_FALSE(w->model()->data(w->model()->index(2, 0), Qt::DecorationRole).isNull());
    EXPECT_EQ(
        w->model()->data(w->model()->index(0, 3), Qt::TextAlignmentRole).value<Qt::Alignment>() &
            Qt::AlignRight,
        Qt::AlignRight);
    EXPECT_TRUE(w->action(ids::ClearDisplay)->isEnabled());
    EXPECT_TRUE(w->action(ids::Find)->isEnabled());

    w->action(ids::StopReceiving)->trigger();
    EXPECT_FALSE(w->action(ids::StopReceiving)->isEnabled());
    EXPECT_TRUE(w->action(ids::RealTimeAccept)->isEnabled());
    // A record received while paused is not kept: after resuming, the count is still 6.
    w->receiveRecord(makeLiveRecord("INFO", "d", "t", "x", "lost while paused"));
    w->action(ids::RealTimeAccept)->trigger();
    EXPECT_EQ(w->model()->rowCount(), 6);

    w->action(ids::ClearDisplay)->trigger();
    EXPECT_EQ(w->model()->rowCount(), 0);
    // Clearing empties the model and disables Find again.
    EXPECT_FALSE(w->action(ids::Find)->isEnabled());
}

TEST_F(WindowTest, FindStepsAndShowsTheNotFoundBox) {
    auto w = window();
    fillSample(*w);
    // "cdm" appears only as a device, so the search finds nothing and one "Cannot find" box is
    // recorded.
    w->findNext("cdm");
    EXPECT_TRUE(warnings_.size() == 1);  // device names are not searched
    EXPECT_EQ(warnings_[0].first, "Find");
    EXPECT_EQ(warnings_[0].second, "Cannot find cdm");
    w->findNext("Card");
    EXPECT_EQ(w->view()->currentIndex().row(), 0);
    w->findNext("Card");
    EXPECT_EQ(w->view()->currentIndex().row(), 2);
    // "Card" matches rows 0 and 2 only, so a third step finds no further match and a second box is
    // recorded.
    w->findNext("Card");
    EXPECT_EQ(warnings_.size(), 2u);
}

TEST_F(WindowTest, FileModeLoadsOffTheWindowThreadAndReportsProblems) {
    std::string text;
    for (int i = 0; i < 300000; ++i)
        text += logLine("cdm", i % 3 ? "INFO" : "ERROR", "record " + std::to_string(i));
    writeFile(root() / "cdm.txt", text);
    auto w = window();
    fillSample(*w);
    w->startFileLoad(QString::fromStdString((root() / "cdm.txt").string()));
    // startFileLoad returns while the load is still running; the window's title and menu states
    // already show file mode.
    EXPECT_TRUE(w->loading());
    EXPECT_EQ(w->windowTitle(), "Tailscope - cdm.txt");
    EXPECT_FALSE(w->action(ids::HistoryDepth)->isEnabled());
    EXPECT_TRUE(w->action(ids::RealTimeAccept)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !w->loading(); }));
    ASSERT_EQ(w->model()->rowCount(), 300000);
    EXPECT_EQ(cell(*w, 299999, 5), "record 299999");
    EXPECT_EQ(cell(*w, 299999, 0), "300000");
    EXPECT_TRUE(warnings_.empty());

    Filter errors;
    errors.type = 1;
    // The lowercase "error" still keeps the ERROR rows.
    errors.setCondition("error");
    w->applyFilter(errors);
    EXPECT_EQ(w->model()->rowCount(), 100000);

    writeFile(
        root() / "dump.txt",
        "00000000h:  41                                                    A               \r\n");
    // A file that holds only a dump line loads without records and brings the "No information"
    // notice.
    w->startFileLoad(QString::fromStdString((root() / "dump.txt").string()));
    ASSERT_TRUE(waitFor([&] { return !w->loading(); }));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].first, "File reading notice");
    EXPECT_EQ(warnings_[0].second, "No information in log file format!");

    w->startFileLoad(QString::fromStdString((root() / "missing.txt").string()));
    // An unopenable file is reported at once, with no wait, and the title falls back to the
    // real-time one.
    ASSERT_EQ(warnings_.size(), 2u);
    EXPECT_TRUE(warnings_[1].second.startsWith("Cannot open the file"));
    EXPECT_EQ(w->windowTitle(), "Tailscope - Real-time log viewer");

    w->action(ids::RealTimeAccept)->trigger();
    EXPECT_EQ(w->windowTitle(), "Tailscope - Tailscope for Windows");
    EXPECT_TRUE(w->action(ids::HistoryDepth)->isEnabled());
}

TEST_F(WindowTest, CancellingALoadKeepsTheWindowUsable) {
    std::string text;
    for (int i = 0; i < 400000; ++i) text += logLine("cdm", "INFO", "record " + std::to_string(i));
    writeFile(root() / "big.txt", text);
    auto w = window();
    w->startFileLoad(QString::fromStdString((root() / "big.txt").string()));
    // The load is cancelled right after it starts, so any number of rows up to 400000 may be
    // present. The window must then return to live mode and take new records.
    w->cancelLoad();
    EXPECT_FALSE(w->loading());
    EXPECT_LE(w->model()->rowCount(), 400000);
    w->action(ids::RealTimeAccept)->trigger();
    fillSample(*w);
    EXPECT_EQ(w->model()->rowCount(), 6);
}

TEST_F(WindowTest, LiveRecordsFromTailscopeSendInAnotherProcess) {
    const std::filesystem::path runtime = root() / "run";
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The window listens on the same socket path that tailscope-send computes from the
    // XDG_RUNTIME_DIR set above.
    auto w = window(runtime / "tailscope" / "live");
    ASSERT_NE(w->liveServer(), nullptr);
    Program sender("tailscope-send", {"WARNING", "cdm", "sent from another process"}, root());
    // The window answers from its event loop, which waitFor runs while the sender waits.
    ASSERT_TRUE(waitFor([&] { return sender.ended(); }));
    EXPECT_EQ(sender.finish(), 0);
    // The sender ended only after the window handled the record: the row is there already.
    ASSERT_EQ(w->model()->rowCount(), 1);
    EXPECT_EQ(cell(*w, 0, 5), "sent from another process");
    EXPECT_EQ(cell(*w, 0, 4), "WARNING");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(WindowTest, FilterAndHistoryDepthDialogs) {
    writeFile(root() / "TAILSCOPE.ini",
              "[FilterType]\r\n0=All\r\n1=Level\r\n2=Device\r\n[Section2]\r\n0=ERROR\r\n"
              "1=INFO\r\n[Section3]\r\n0=cdm\r\n");
    ViewerSettings settings(root() / "TAILSCOPE.ini");
    LanguageCatalog language(root() / "Language" / "TAILSCOPE");
    language.load();
    FilterDialog filter(settings, language, 1, 1);
    EXPECT_EQ(filter.windowTitle(), "Tailscope Filter");
    // The three filter types from the ini plus a trailing "*".
    ASSERT_EQ(filter.typeBox()->count(), 4);
    EXPECT_EQ(filter.typeBox()->itemText(3), "*");
    // The value list is filled from Section2, and the entry at the given value index, INFO, is
    // preselected.
    EXPECT_EQ(filter.valueBox()->currentText(), "INFO");
    filter.typeBox()->setCurrentIndex(2);  // refills the values and selects the first
    EXPECT_EQ(filter.valueBox()->currentText(), "cdm");
    // Edited text is returned exactly as typed, without being matched against the list.
    filter.valueBox()->setEditText("Cdm");
    const Filter chosen = filter.chosen();
    EXPECT_EQ(chosen.type, 2);
    EXPECT_EQ(chosen.condition, "Cdm");

    HistoryDepthDialog depth(20, language);
    EXPECT_EQ(depth.depth(), 20);
    for (auto* b : depth.findChildren<QPushButton*>())
        if (b->text() == "&Default") b->click();
    // The Default button sets the depth to 10.
    EXPECT_EQ(depth.depth(), 10);

    auto w = window();
    w->applyHistoryDepth(0);
    // A depth of 0 is stored as 5000, both in the session and in the settings file.
    EXPECT_EQ(w->session().historyDepth(), 5000);
    EXPECT_EQ(settings.historyDepth(), 5000);
    w->applyHistoryDepth(20);
    EXPECT_EQ(settings.historyDepth(), 20);
}

TEST_F(WindowTest, LanguageSwitchAndScreenshotsInBothLanguages) {
    auto w = window();
    w->resize(900, 360);
    fillSample(*w);
    const std::filesystem::path shots = TAILSCOPE_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(QString::fromStdString((shots / "tailscope-en.png").string())));

    // Entry 2 is the checked current language, and triggering entry 3 switches the window.
    const auto entries = w->languageMenu()->actions();
    // "Default", a separator, then English and 简体中文.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(entries[2]->isChecked());
    entries[3]->trigger();
    // The switch writes the new language's number to Config.ini and retranslates the headers and
    // actions at once.
    EXPECT_EQ(kova::profile::getInt("Main", "Language", 0,
                                    (root() / "Language" / "TAILSCOPE" / "Config.ini").string()),
              2052);
    EXPECT_EQ(w->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("序号"));
    EXPECT_EQ(w->action(ids::Open)->text(), QString::fromUtf8("打开(&O)"));
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(QString::fromStdString((shots / "tailscope-zh.png").string())));
}

}  // namespace
}  // namespace tailscope
