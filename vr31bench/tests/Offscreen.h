// What the window tests share: the offscreen application, waiting for a condition while the
// window's events run, and saving a screenshot ($VR31BENCH_SCREENSHOT_DIR when set, docs/images is
// made that way, else the given folder). Included by one file per test program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "kova/testsupport/TempRoot.h"

// fontconfig keeps its caches until the process ends; they are the system library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace vr31bench::offscreen {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "vr31bench_window_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals are gone by the time static destructors would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

inline bool waitWithEvents(const std::function<bool()>& condition) {
    return kova::testsupport::waitUntil(
        [&] {
            app().processEvents();
            return condition();
        },
        std::chrono::seconds(20));
}

inline void saveScreenshot(QWidget* widget, const std::string& name,
                           const std::filesystem::path& fallback) {
    app().processEvents();
    const char* dir = std::getenv("VR31BENCH_SCREENSHOT_DIR");
    const std::filesystem::path file =
        (dir ? std::filesystem::path(dir) : fallback) / (name + ".png");
    ASSERT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace vr31bench::offscreen
