// Page 3 (dialog 139): the aging tests. Machine cycle, electromagnet cycle and custom scripts
// assembled from the step palette by double clicks; start, pause, continue and stop; the cycle
// counters and the result of the last command. The tests are the logic's (CAgingTests); its
// workers post what they show to this page's thread.
#pragma once

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <memory>

#include "Bench.h"
#include "BenchPage.h"
#include "vr31bench/AccessLevels.h"
#include "vr31bench/AgingClock.h"
#include "vr31bench/AgingScript.h"
#include "vr31bench/AgingTests.h"

namespace vr31bench {

class CTab3Dlg : public QWidget, public IBenchPage {
  public:
    CTab3Dlg(CBench& bench, QWidget* parent);
    ~CTab3Dlg() override;

    void relabel();
    void applyAccess(const AccessView& view);
    // Refused with its message while a test runs and is not paused.
    bool mayLeave() override;
    QWidget* firstControl() override { return buttons.at("MacCycleStart"); }
    // Stops the three tests, waiting a bounded time for their workers.
    void shutdown() override;
    CAgingTests& tests() { return *tests_; }

    // By English name; the pause and continue buttons as "<Mac|EM|Custom><Pause|Continue>".
    std::map<std::string, QPushButton*> buttons;
    QLineEdit* interval = nullptr;
    QLineEdit* hold = nullptr;
    QLineEdit* release = nullptr;
    QLineEdit* counts[kAgingTestCount] = {};
    QListWidget* palette = nullptr;
    QListWidget* script = nullptr;
    QPlainTextEdit* result = nullptr;

  private:
    class Sink;
    void start(AgingTest test, bool once);
    // Run controls follow the tests' states; start buttons also the access level.
    void updateButtons();
    void fillPalette();

    CBench& bench_;
    CSystemClock clock_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<CAgingTests> tests_;
    CAgingScript script_;
    std::map<std::string, bool> allowed_;  // start buttons the access level enables
};

}  // namespace vr31bench
