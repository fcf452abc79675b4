// What window tests share: the one offscreen QApplication of the process, waiting for a
// condition while the event loop runs, and a main window started without login or link in the
// test's own system root, with screenshots saved to $VR31BENCH_SCREENSHOT_DIR when set
// (docs/images is made that way), else to the test's folder.
#pragma once

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "MainDlg.h"
#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"

namespace vr31bench::testing {

QApplication& app();
bool waitWithEvents(const std::function<bool()>& condition);

class MainWindowTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Saves `widget` as `name`.png and checks that it holds a picture.
    void save(QWidget* widget, const std::string& name);

    std::unique_ptr<CBench> bench_;
    std::unique_ptr<CMainDlg> window_;
    std::unique_ptr<kova::sim::vr31::Simulator> sim_;
};

}  // namespace vr31bench::testing
