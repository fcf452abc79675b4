// Page 2 (dialog 135): a few raw commands, visible only at access level 4.
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "Bench.h"

namespace vr31bench {

class CTab2Dlg : public QWidget {
  public:
    CTab2Dlg(CBench& bench, QWidget* parent);
    void relabel() { relabelDialog(this, 135, bench_.lang); }
    void setAllEnabled(bool enabled);
    QPushButton* buttons[4] = {};
    QPlainTextEdit* result = nullptr;

  private:
    void show(char command, const tReturnData& ret);
    void switchBaud(char rate, unsigned long from, unsigned long to);
    CBench& bench_;
};

}  // namespace vr31bench
