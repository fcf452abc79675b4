// The part test window (dialog 142): one row per part with its direction and stop buttons and a
// response lamp, the pressing pole, the time limit and the code-disc test. Non-modal; commands
// are short and run on the user-interface thread.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "Bench.h"
#include "vr31bench/PartTest.h"

namespace vr31bench {

class CPartTestDlg : public QDialog {
  public:
    CPartTestDlg(CBench& bench, QWidget* parent);
    void relabel();
    void setPressClockwiseShown(bool shown);
    // Stops all five parts (on close).
    void stopAll();
    QPushButton* start[5][2] = {};  // [part][0 clockwise/open, 1 anticlockwise]
    QPushButton* stop[5] = {};
    QLabel* lamp[5] = {};
    QLabel* discLamp = nullptr;
    QLabel* forceLamp = nullptr;
    QPlainTextEdit* result = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void drive(int part, int action);
    void pole(char action);
    void codeDisc();
    void showPartResult(const PartOutcome& outcome, const std::string& extra = {});
    CBench& bench_;
    QCheckBox* timeLimit_ = nullptr;
    QLineEdit* limitMs_ = nullptr;
    QTimer timers_[5];
};

// Sets a lamp's text and colour.
void setLamp(QLabel* lamp, const QString& text, const char* colour);

}  // namespace vr31bench
