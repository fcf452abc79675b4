// What window tests share: the one offscreen QApplication of the process, waiting for a
// condition while the event loop runs, and saving a screenshot to $VR31BENCH_SCREENSHOT_DIR
// (docs/images is made that way) or else to a given folder.
#pragma once

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace vr31bench::testing {

QApplication& app();
bool waitWithEvents(const std::function<bool()>& condition);
// Returns the file written, empty when it could not be saved.
std::filesystem::path saveScreenshot(QWidget* widget, const std::string& name,
                                     const std::filesystem::path& fallbackFolder);

}  // namespace vr31bench::testing
