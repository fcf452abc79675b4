// Page 5 (dialog 141): firmware download with its countdown, progress and cancel, and the
// module's log upload, all records or one. The jobs are CFirmwareTransfer's; this page only
// starts them, clears their flags and runs the two timers. The page is not left while a job runs.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "Bench.h"
#include "BenchPage.h"
#include "vr31bench/FirmwareTransfer.h"

namespace vr31bench {

class CTab5Dlg : public QWidget, public IBenchPage {
  public:
    static constexpr int kCountdownStart = 60;

    CTab5Dlg(CBench& bench, QWidget* parent);
    ~CTab5Dlg() override;
    void relabel() { relabelDialog(this, 141, bench_.lang); }
    // Stops a running job within `bound`; the page's buttons come back when it has ended.
    void stopWork(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
    // How jobs reach the link; by default the link of Setting.ini (tests name the simulator's
    // port). Only while no job runs.
    void setLink(LinkControl link);
    bool busy() const { return transfer_->running() != CFirmwareTransfer::Job::None; }
    // The leave-page guard: refused with its message while a download or a log upload runs (a
    // download cut short leaves the module without a program); Cancle and BreakUpload end them.
    bool mayLeave() override;
    QWidget* firstControl() override { return openFile; }
    void shutdown() override { stopWork(); }

    QPushButton* openFile = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* download = nullptr;
    QPushButton* cancel = nullptr;
    QLineEdit* countdown = nullptr;
    QPushButton* uploadAll = nullptr;
    QPushButton* uploadOne = nullptr;
    QLineEdit* record = nullptr;
    QPushButton* breakUpload = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* result = nullptr;

  private:
    class Sink;
    void chooseFile();
    void startDownload();
    void startUpload(bool all);
    void tick();
    void cancelDownload();
    void jobEnded();
    void setJobButtons(bool idle);
    TransferSettings settings() const;

    CBench& bench_;
    std::unique_ptr<Sink> sink_;
    QTimer countdownTimer_;
    QTimer updateTimer_;
    QTimer releaseTimer_;  // repeats a cancel until the worker has left its wait
    std::unique_ptr<CFirmwareTransfer> transfer_;  // after the sink: joined before it goes
};

}  // namespace vr31bench
