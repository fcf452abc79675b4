// The offscreen application and main window of window tests.
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

// fontconfig keeps its caches until the process ends; they are the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace vr31bench::testing {

QApplication& app() {
    static int argc = 1;
    static char name[] = "vr31bench_window_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals are gone by the time static destructors would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

bool waitWithEvents(const std::function<bool()>& condition) {
    return kova::testsupport::waitUntil(
        [&] {
            app().processEvents();
            return condition();
        },
        std::chrono::seconds(20));
}

void MainWindowTest::SetUp() {
    app();
    bench_ = std::make_unique<CBench>(root());
    window_ = std::make_unique<CMainDlg>(*bench_, CMainDlg::Options{false, false});
    ASSERT_TRUE(window_->start());
    window_->show();
}

void MainWindowTest::TearDown() {
    window_->close();
    window_.reset();
    bench_->dev.vCloseComm();
    sim_.reset();
}

void MainWindowTest::save(QWidget* widget, const std::string& name) {
    app().processEvents();
    const char* dir = std::getenv("VR31BENCH_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? std::filesystem::path(dir) : root();
    const std::filesystem::path file = folder / (name + ".png");
    ASSERT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace vr31bench::testing
