// Page 3 in the window: access levels on its buttons, script editing by double clicks, a machine
// cycle against the simulated module with the start and leave guards, pause and continue, the
// counter reset, the close stopping a running test, screenshots in both languages; and the
// window's icons and focus sink.
#include <QApplication>

#include "Dialogs.h"
#include "WindowFixture.h"
#include "kova/profile.h"

namespace {

using namespace vr31bench;
using vr31bench::testing::waitWithEvents;
using Tab3WindowTest = vr31bench::testing::WindowTest;

// Counts the requests the simulator logged with the given command letter; each comparison adds 0
// or 1.
std::size_t requestsOf(const kova::sim::vr31::Simulator& sim, char command) {
    std::size_t n = 0;
    for (const auto& r : sim.requests()) n += r.command == command;
    return n;
}

TEST_F(Tab3WindowTest, AccessLevelsDecideTheStartButtons) {
    CTab3Dlg* page = window_->tab3;
    // Level 3 enables the machine and electromagnet cycles and the counter reset, while the custom
    // script buttons need level 4.
    window_->applyAccess(3);
    EXPECT_TRUE(page->buttons.at("MacCycleStart")->isEnabled());
    EXPECT_TRUE(page->buttons.at("EMagnetCycleStart")->isEnabled());
    EXPECT_TRUE(page->buttons.at("CleanAllCount")->isEnabled());
    EXPECT_FALSE(page->buttons.at("CustomStartOnce")->isEnabled());
    EXPECT_FALSE(page->buttons.at("MacCycleStop")->isEnabled()) << "nothing runs";
    EXPECT_FALSE(page->buttons.at("MacPause")->isEnabled());
    window_->applyAccess(4);
    EXPECT_TRUE(page->buttons.at("CustomStartOnce")->isEnabled());
    EXPECT_TRUE(page->buttons.at("CustomCycStart")->isEnabled());
}

TEST_F(Tab3WindowTest, ScriptEditingByDoubleClicksAndAScriptRunOnce) {
    simulate({}, 15);
    window_->applyAccess(4);
    CTab3Dlg* page = window_->tab3;
    // The palette holds 23 steps. Double-clicking a palette row appends that step to the script
    // and double-clicking a script row removes it, so four additions and one deletion leave three
    // rows.
    ASSERT_EQ(page->palette->count(), 23);
    page->buttons.at("CustomStartOnce")->click();  // an empty script does nothing
    EXPECT_TRUE(page->buttons.at("CustomStartOnce")->isEnabled());
    for (int row : {0, 17, 2, 5}) emit page->palette->itemDoubleClicked(page->palette->item(row));
    emit page->script->itemDoubleClicked(page->script->item(3));  // deletes "6.AMotorClose"
    ASSERT_EQ(page->script->count(), 3);
    EXPECT_EQ(page->script->item(1)->text(), "I.Sleep(0.5s)");

    // While the script runs, its list is disabled. The run ends when CustomStartOnce is enabled
    // again, by which time the custom count, both shown and saved as CustCount, is 1 and the
    // result lists the steps.
    page->buttons.at("CustomStartOnce")->click();
    EXPECT_FALSE(page->script->isEnabled()) << "no editing while the script runs";
    ASSERT_TRUE(waitWithEvents([&] { return page->buttons.at("CustomStartOnce")->isEnabled(); }));
    EXPECT_EQ(page->counts[2]->text(), "1");
    EXPECT_NE(page->result->toPlainText().indexOf("3.MMotorClose"), -1);
    EXPECT_EQ(
        kova::profile::getInt("TIRECOUNT", "CustCount", -1, bench_->lang.settingPath().string()),
        1);
}

TEST_F(Tab3WindowTest, MachineCycleGuardsPauseContinueStopAndClear) {
    simulate({}, 16);
    window_->applyAccess(3);
    CTab3Dlg* page = window_->tab3;
    window_->showPage(2);
    // A long interval keeps a second cycle from starting, which the single T request counted at
    // the end confirms.
    page->interval->setText("600000");
    // Starting disables Start and enables Stop and Pause; Continue stays disabled until a pause.
    page->buttons.at("MacCycleStart")->click();
    EXPECT_FALSE(page->buttons.at("MacCycleStart")->isEnabled());
    EXPECT_TRUE(page->buttons.at("MacCycleStop")->isEnabled());
    EXPECT_TRUE(page->buttons.at("MacPause")->isEnabled());
    EXPECT_FALSE(page->buttons.at("MacContinue")->isEnabled());
    ASSERT_TRUE(waitWithEvents([&] { return page->counts[0]->text() == "1"; }));
    EXPECT_NE(page->result->toPlainText().indexOf("Init"), -1);

    page->buttons.at("EMagnetCycleStart")->click();  // another test while one runs
    // The refusal shows one Information box and leaves the electromagnet test stopped.
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text, "Tired test is working!");
    EXPECT_EQ(presenter_.boxes[0].title, "Information");
    EXPECT_EQ(page->tests().state(AgingTest::EMagnet), RunState::Stopped);

    window_->tabs->setCurrentWidget(window_->tab1);  // leaving while it runs: refused
    EXPECT_EQ(window_->tabs->currentWidget(), page);
    ASSERT_EQ(presenter_.boxes.size(), 2u);
    EXPECT_EQ(presenter_.boxes[1].text, "Tired test is working!");
    EXPECT_EQ(presenter_.boxes[1].icon, Icon::Information);

    // A pause swaps which of Pause and Continue is enabled and lifts the leave guard; Continue
    // then puts the machine test back to Running.
    page->buttons.at("MacPause")->click();
    EXPECT_TRUE(page->buttons.at("MacContinue")->isEnabled());
    EXPECT_FALSE(page->buttons.at("MacPause")->isEnabled());
    window_->tabs->setCurrentWidget(window_->tab1);  // paused: allowed
    EXPECT_EQ(window_->tabs->currentWidget(), window_->tab1);
    window_->tabs->setCurrentWidget(page);
    page->buttons.at("MacContinue")->click();
    EXPECT_EQ(page->tests().state(AgingTest::Machine), RunState::Running);

    // The stop takes effect only once the cycle winds down, so the test waits for Start to be
    // enabled again; Init was sent only once.
    page->buttons.at("MacCycleStop")->click();
    ASSERT_TRUE(waitWithEvents([&] { return page->buttons.at("MacCycleStart")->isEnabled(); }));
    EXPECT_FALSE(page->buttons.at("MacCycleStop")->isEnabled());
    EXPECT_EQ(requestsOf(*sim_, 'T'), 1u);

    // The reset clears the shown count and the saved InitCount together.
    page->buttons.at("CleanAllCount")->click();
    EXPECT_EQ(page->counts[0]->text(), "0");
    EXPECT_EQ(
        kova::profile::getInt("TIRECOUNT", "InitCount", -1, bench_->lang.settingPath().string()),
        0);
}

TEST_F(Tab3WindowTest, ClosingStopsARunningTest) {
    simulate({}, 17);
    window_->applyAccess(3);
    CTab3Dlg* page = window_->tab3;
    page->interval->setText("600000");
    page->buttons.at("MacCycleStart")->click();
    // Waiting for the first request makes sure the cycle is running when the window closes; the
    // close must leave no test started.
    ASSERT_TRUE(sim_->waitRequests(1, std::chrono::seconds(10)));
    window_->close();
    EXPECT_FALSE(page->tests().anyStarted());
}

TEST_F(Tab3WindowTest, IconsAndTheFocusSink) {
    // The window icon carries both a 16 and a 32 pixel size, and the settings dialog shares the
    // same icon, as its cache key shows.
    EXPECT_FALSE(window_->windowIcon().isNull());
    const auto sizes = window_->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)))
        << "a small and a big icon";
    CCommDlg comm(*bench_, nullptr, [](const QString&) {});
    EXPECT_EQ(comm.windowIcon().cacheKey(), window_->windowIcon().cacheKey());

    window_->applyAccess(3);
    // Focus moves only within the active window, so the test waits until the offscreen window is
    // active.
    window_->activateWindow();
    ASSERT_TRUE(waitWithEvents([&] { return QApplication::activeWindow() == window_.get(); }));
    struct Case {
        QWidget* page;
        QWidget* first;
    };
    const Case cases[] = {{window_->tab3, window_->tab3->buttons.at("MacCycleStart")},
                          {window_->tab1, window_->tab1->buttons.at("Initialize")}};
    // For each page, focus is first put elsewhere; giving it to the sink must then pass it on to
    // that page's first button.
    for (const Case& c : cases) {
        window_->tabs->setCurrentWidget(c.page);
        window_->tab1->buttons.at("GetVersion")->setFocus();
        window_->focusSink->setFocus();
        ASSERT_TRUE(waitWithEvents([&] { return QApplication::focusWidget() == c.first; }))
            << c.first->objectName().toStdString();
    }
}

TEST_F(Tab3WindowTest, ScreenshotsOfPageThreeInBothLanguages) {
    simulate({}, 18);
    window_->applyAccess(4);
    // A fixed size keeps the screenshots comparable, and running a three-step script first fills
    // the page before it is captured.
    window_->resize(1100, 680);
    CTab3Dlg* page = window_->tab3;
    for (int row : {0, 18, 2}) emit page->palette->itemDoubleClicked(page->palette->item(row));
    page->buttons.at("CustomStartOnce")->click();
    ASSERT_TRUE(waitWithEvents([&] { return page->buttons.at("CustomStartOnce")->isEnabled(); }));
    // For each language, the language is selected, page 3 is brought back to the front, and the
    // picture is saved with an en or zh suffix.
    for (const char* language : {"English", "Chinese"}) {
        window_->selectLanguage(language);
        window_->tabs->setCurrentWidget(page);
        save(window_.get(),
             std::string("vr31bench-page3-") + (language == std::string("English") ? "en" : "zh"));
    }
}

}  // namespace
