// The offscreen application of window tests.
#include "OffscreenApp.h"

#include <cstdlib>

#include "kova/testsupport/TempRoot.h"

namespace vr31bench::testing {

// Sets the offscreen platform before the single QApplication is built on the first call; argc and
// argv are static because QApplication keeps references to them for its whole life.
QApplication& app() {
    static int argc = 1;
    static char name[] = "vr31bench_window_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals are gone by the time static destructors would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs pending events on every poll so queued signals reach the window; the answer is waitUntil's,
// with a 20-second limit.
bool waitWithEvents(const std::function<bool()>& condition) {
    return kova::testsupport::waitUntil(
        [&] {
            app().processEvents();
            return condition();
        },
        std::chrono::seconds(20));
}

std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name,
                                     const std::filesystem::path& fallbackFolder) {
    // Handles pending events first so the grab shows the current layout.
    app().processEvents();
    const char* dir = std::getenv("VR31BENCH_SCREENSHOT_DIR");
    const std::filesystem::path file =
        (dir ? std::filesystem::path(dir) : fallbackFolder) / (name + ".png");
    if (!widget->grab().save(QString::fromStdString(file.string()))) return {};
    return file;
}

}  // namespace vr31bench::testing
