// What the window tests share: the offscreen application, waiting with events processed, the main
// window started logged in on a temporary folder, screenshots, and a message presenter that
// records every box and answers it, so that paths behind modal boxes run without a modal loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bench.h"
#include "MainDlg.h"
#include "kova/fs.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"

namespace vr31bench::testing {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "vr31bench_window_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals are gone by the time static destructors would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

inline bool waitWithEvents(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return kova::testsupport::waitUntil(
        [&] {
            app().processEvents();
            return condition();
        },
        timeout);
}

struct ShownBox {
    std::string title;
    std::string text;
    Icon icon = Icon::Information;
    bool question = false;
};

// Records the boxes the windows put up; questions get `answer`.
class RecordingPresenter : public IMessagePresenter {
  public:
    void message(QWidget*, const std::string& title, const std::string& text, Icon icon) override {
        boxes.push_back({title, text, icon, false});
    }
    bool question(QWidget*, const std::string& title, const std::string& text) override {
        boxes.push_back({title, text, Icon::Information, true});
        return answer;
    }
    std::vector<ShownBox> boxes;
    bool answer = true;
};

class WindowTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        app();
        setMessagePresenter(&presenter_);
        bench_ = std::make_unique<CBench>(benchDir());
        window_ = std::make_unique<CMainDlg>(*bench_, CMainDlg::Options{false, false});
        ASSERT_TRUE(window_->start());
        window_->show();
    }
    void TearDown() override {
        window_->close();
        window_.reset();
        bench_->dev.vCloseComm();
        sim_.reset();
        setMessagePresenter(nullptr);
    }
    // The tool's folder: the test's own, or the program's for cases run by runInOwnFolder.
    virtual std::filesystem::path benchDir() { return root(); }
    QStringList tabTitles() const {
        QStringList titles;
        for (int i = 0; i < window_->tabs->count(); ++i) titles << window_->tabs->tabText(i);
        return titles;
    }
    // Screenshots go to $VR31BENCH_SCREENSHOT_DIR when set (docs/images is made that way), else
    // to the test's folder.
    void save(QWidget* widget, const std::string& name) {
        app().processEvents();
        const char* dir = std::getenv("VR31BENCH_SCREENSHOT_DIR");
        const std::filesystem::path folder = dir ? std::filesystem::path(dir) : root();
        const std::filesystem::path file = folder / (name + ".png");
        ASSERT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
    // Starts the simulated module on COM `port` and opens the driver on it.
    void simulate(kova::sim::vr31::Scenario scenario, int port) {
        sim_ = std::make_unique<kova::sim::vr31::Simulator>(std::move(scenario), port);
        ASSERT_EQ(bench_->dev.iOpenSerial(port, 19200), 0);
    }

    RecordingPresenter presenter_;
    std::unique_ptr<CBench> bench_;
    std::unique_ptr<CMainDlg> window_;
    std::unique_ptr<kova::sim::vr31::Simulator> sim_;
};

// Cases that need the tool's folder to be the driver's too (the driver reads Setting.ini beside
// the executable): named DISABLED_ so that they run only in a copy of this program placed in the
// test's folder by runInOwnFolder.
class OwnFolderTest : public WindowTest {
  protected:
    std::filesystem::path benchDir() override { return kova::fs::moduleDirectory(); }
};

// Runs the disabled cases matching `filter` in a copy of this program in `folder`; their output
// goes into the failure message.
inline void runInOwnFolder(const std::filesystem::path& folder, const std::string& filter) {
    std::filesystem::create_directories(folder);
    const auto copy = folder / kova::fs::modulePath().filename();
    std::filesystem::copy_file(kova::fs::modulePath(), copy);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QString::fromStdString(copy.string()),
        {"--gtest_also_run_disabled_tests", QString::fromStdString("--gtest_filter=" + filter)});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_NE(output.indexOf("[  PASSED  ]"), -1) << output.toStdString();
}

}  // namespace vr31bench::testing
