// The paths behind the tool's message boxes: a failed connect, the communication settings dialog
// with missing or wrong keys and on each of its OK paths, and the refusal to leave page 1 while
// an initialisation runs. The recording presenter answers every box.
#include <QPushButton>

#include "Dialogs.h"
#include "FakeUsbBus.h"
#include "WindowFixture.h"
#include "kova/profile.h"

namespace {

using namespace vr31bench;
using vr31bench::testing::waitWithEvents;
using WindowTest = vr31bench::testing::WindowTest;
using ModalBoxTest = WindowTest;
using OwnFolderTest = vr31bench::testing::OwnFolderTest;

// Returns the path of the settings profile used by the bench's language manager, as the string the
// kova::profile calls take.
std::string settings(const CBench& bench) {
    return bench.lang.settingPath().string();
}

// The DISABLED_ prefix keeps gtest from running those cases on their own; this test hands their
// filter to runInOwnFolder together with a folder under the temporary root.
TEST_F(ModalBoxTest, ConnectAndSettingsDialogInTheToolsOwnFolder) {
    vr31bench::testing::runInOwnFolder(root() / "own", "OwnFolderTest.DISABLED_*");
}

TEST_F(OwnFolderTest, DISABLED_AFailedConnectSaysSoAndASuccessfulOneNamesThePort) {
    // COMID 9 names a port with nothing on it, so the first connect must fail with one Information
    // box and restore the plain VR31Bench title over the one set just before.
    ASSERT_TRUE(kova::profile::writeString("VR31", "COMID", "9", settings(*bench_)));
    window_->setWindowTitle("something else");
    window_->connectModule();  // nothing on COM9 yet
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text, "Set communication fail!");
    EXPECT_EQ(presenter_.boxes[0].title, "Information");
    EXPECT_EQ(presenter_.boxes[0].icon, Icon::Information);
    EXPECT_EQ(window_->windowTitle(), "VR31Bench");

    // With a simulator now on port 9, the same connect succeeds, adds no box and names the port in
    // the title.
    sim_ = std::make_unique<kova::sim::vr31::Simulator>(kova::sim::vr31::Scenario{}, 9);
    window_->connectModule();
    EXPECT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(window_->windowTitle(), "VR31 connect with PC by COM:COM 9");
}

TEST_F(ModalBoxTest, SettingsDialogClosesOnMissingOrWrongKeys) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        int message;  // the entry of g_strCommunication
    };
    // Each case starts from a full set of the three keys, then removes one or sets COMMTYPE to 7,
    // and expects load to refuse with exactly one Warning box.
    const Case cases[] = {
        {"no COMMTYPE",
         [](const std::string& f) { kova::profile::deleteKey("VR31", "COMMTYPE", f); }, 0},
        {"no COMID", [](const std::string& f) { kova::profile::deleteKey("VR31", "COMID", f); }, 1},
        {"no ComBaud", [](const std::string& f) { kova::profile::deleteKey("VR31", "ComBaud", f); },
         2},
        {"COMMTYPE 7",
         [](const std::string& f) { kova::profile::writeString("VR31", "COMMTYPE", "7", f); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = settings(*bench_);
        for (const auto& [key, value] :
             {std::pair{"COMMTYPE", "1"}, std::pair{"COMID", "1"}, std::pair{"ComBaud", "19200"}})
            ASSERT_TRUE(kova::profile::writeString("VR31", key, value, file));
        c.change(file);
        presenter_.boxes.clear();
        // The empty callback receives the title the dialog would set; only the box matters here.
        CCommDlg comm(*bench_, nullptr, [](const QString&) {});
        EXPECT_FALSE(comm.load());
        ASSERT_EQ(presenter_.boxes.size(), 1u);
        // The box shows the communication text chosen by the case, and must not be the Not found
        // text.
        EXPECT_EQ(presenter_.boxes[0].text, bench_->texts.communication(c.message));
        EXPECT_NE(presenter_.boxes[0].text, "Not found");
        EXPECT_EQ(presenter_.boxes[0].title, "Warning");
        EXPECT_EQ(presenter_.boxes[0].icon, Icon::Warning);
    }
}

TEST_F(OwnFolderTest, DISABLED_SettingsDialogOkPaths) {
    sim_ = std::make_unique<kova::sim::vr31::Simulator>(kova::sim::vr31::Scenario{}, 11);
    const std::string file = settings(*bench_);
    QString title;
    CCommDlg comm(*bench_, nullptr, [&](const QString& t) { title = t; });
    ASSERT_TRUE(comm.load());

    // Index -1 means no port is chosen, so accept shows an Information box and leaves the dialog
    // open.
    comm.port->setCurrentIndex(-1);
    comm.accept();
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text, "Please select COMID!");
    EXPECT_EQ(presenter_.boxes[0].icon, Icon::Information);
    EXPECT_NE(comm.result(), QDialog::Accepted) << "the dialog stays open";

    // Index 0 is COM1, so index 4 is COM5. The failed open shows a Warning box and passes the same
    // text on as the title, and COMID 5 has already been saved.
    comm.port->setCurrentIndex(4);  // COM5: nothing there
    comm.accept();
    ASSERT_EQ(presenter_.boxes.size(), 2u);
    EXPECT_EQ(presenter_.boxes[1].text, "Open COM fail!");
    EXPECT_EQ(presenter_.boxes[1].icon, Icon::Warning);
    EXPECT_EQ(title, "Open COM fail!");
    EXPECT_EQ(kova::profile::getInt("VR31", "COMID", 0, file), 5);

    // Index 10 is COM11, where the simulator listens; accept opens the link with no box and closes
    // the dialog.
    comm.port->setCurrentIndex(10);  // COM11: the simulated module
    comm.baud->setText("19200");
    comm.accept();
    EXPECT_EQ(presenter_.boxes.size(), 2u) << "no box on success";
    EXPECT_EQ(title, "VR31 connect with PC by COM:COM 11");
    EXPECT_EQ(comm.result(), QDialog::Accepted);
    tReturnData ret{};
    EXPECT_EQ(bench_->dev.iCommand_A(&ret), 0) << "the link was opened on COM11";

    // USB: COMMTYPE becomes 2 and the link is opened over USB; no module on the bus yet.
    CCommDlg usb(*bench_, nullptr, [&](const QString& t) { title = t; });
    ASSERT_TRUE(usb.load());
    usb.usb->setChecked(true);
    usb.accept();
    EXPECT_EQ(kova::profile::getInt("VR31", "COMMTYPE", 0, file), 2);
    EXPECT_EQ(bench_->dev.iLinkKind(), 2);
    ASSERT_EQ(presenter_.boxes.size(), 3u);
    EXPECT_EQ(presenter_.boxes[2].text, "Set USB fail!");
    EXPECT_EQ(presenter_.boxes[2].title, "Warning");
    EXPECT_EQ(presenter_.boxes[2].icon, Icon::Warning);
    EXPECT_EQ(title, "Set USB fail!");
    EXPECT_NE(usb.result(), QDialog::Accepted);

    // The module on the bus: OK opens it and closes the dialog without a box.
    using namespace kova::vr31::testing;
    // Puts one device on the fake bus; accepting the same dialog again opens and claims it, and
    // vCloseComm must release every handle. Resetting the bus keeps the device out of later tests.
    fakeUsbBus() = {libusb_device{0x0471, 0x0122, fakeModulePipes()}};
    usb.accept();
    EXPECT_EQ(presenter_.boxes.size(), 3u);
    EXPECT_EQ(title, "VR31 connect with PC by USB:");
    EXPECT_EQ(usb.result(), QDialog::Accepted);
    EXPECT_EQ(fakeUsbClaimed(), &fakeUsbBus()[0]);
    bench_->dev.vCloseComm();
    EXPECT_EQ(fakeUsbOpenHandles(), 0);
    resetFakeUsbBus();
}

TEST_F(ModalBoxTest, PageOneIsNotLeftWhileItsInitialisationRuns) {
    kova::sim::vr31::Scenario scenario;
    // The simulator holds its reply to command T for 1.5 seconds, so the initialisation is still
    // running when the tab change is tried; waiting for the first request makes sure it was sent.
    kova::sim::vr31::Fault slow;
    slow.kind = kova::sim::vr31::FaultKind::Delay;
    slow.onCommand = 'T';
    slow.delay = std::chrono::milliseconds(1500);
    scenario.faults.push_back(slow);
    simulate(scenario, 14);
    CTab1Dlg* page = window_->tab1;
    page->buttons.at("Initialize")->click();
    ASSERT_TRUE(sim_->waitRequests(1, std::chrono::seconds(5)));

    // The change to another page is undone, and one box explains why, titled Information but with
    // the Warning icon.
    window_->tabs->setCurrentIndex(1);
    EXPECT_EQ(window_->tabs->currentWidget(), page) << "refused";
    ASSERT_EQ(presenter_.boxes.size(), 1u);
    EXPECT_EQ(presenter_.boxes[0].text, "Init command is working.");
    EXPECT_EQ(presenter_.boxes[0].title, "Information");
    EXPECT_EQ(presenter_.boxes[0].icon, Icon::Warning);

    // The Initialize button is enabled again once the command ends, and only then is leaving the
    // page allowed.
    ASSERT_TRUE(waitWithEvents([&] { return page->buttons.at("Initialize")->isEnabled(); }));
    window_->tabs->setCurrentIndex(1);
    EXPECT_NE(window_->tabs->currentWidget(), page) << "allowed once the init ended";
}

}  // namespace
