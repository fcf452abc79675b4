// Page 1 (dialog 130): sensor indicators with auto-refresh, single commands, the deposit trade
// and its note list and rate, and the serial-number image. The page only shows: commands and
// sequences are the logic classes'; workers post what they show to this page's thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "Bench.h"
#include "PartTestDlg.h"
#include "vr31bench/AccessLevels.h"
#include "vr31bench/ResultText.h"
#include "vr31bench/TradeSequence.h"

namespace vr31bench {

class CTab1Dlg : public QWidget {
  public:
    CTab1Dlg(CBench& bench, QWidget* parent);
    ~CTab1Dlg() override;

    void relabel();
    void applyAccess(const AccessView& view);
    void setDivShown(bool shown);
    // The leave-page guard: stops a trade or the refresh and allows; refuses during an init.
    bool mayLeave();
    // On close: stops everything this page runs and joins its workers.
    void shutdown();

    // The result box shows `text`; the indicators follow the reply.
    void displayResult(const std::string& text, const tReturnData& ret);
    void showResult(char command, char sub, int result, const tReturnData& ret,
                    const std::string& extra = {});

    std::map<std::string, QAbstractButton*> buttons;  // by English name
    QLabel* indicators[9] = {};
    QLabel* lamp = nullptr;
    QPlainTextEdit* result = nullptr;
    QPlainTextEdit* notes = nullptr;
    QLineEdit* rate = nullptr;
    QLabel* image = nullptr;
    CPartTestDlg* partTest = nullptr;

  private:
    class Sink;
    QAbstractButton* button(const char* name) { return buttons.at(name); }
    void updateSensors(const tReturnData& ret);
    void runSimple(char command, char sub);
    void getVersion();
    void initialize();
    void refreshToggled(bool on);
    void uncheckRefresh();
    void preDeposit();
    void joinWorkers();

    CBench& bench_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<CTradeSequence> trade_;
    CResultRing ring_;
    std::atomic<bool> initRunning_{false};
    std::atomic<bool> refreshing_{false};
    std::thread initWorker_;
    std::thread refreshWorker_;
};

}  // namespace vr31bench
