// The small dialogs: login, one-line input, communication settings and device type.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <functional>

#include "Bench.h"

namespace vr31bench {

// Login (dialog 146): the user name pre-filled, the password masked and focused.
class CLoginDlg : public QDialog {
  public:
    CLoginDlg(CBench& bench, QWidget* parent);
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
};

// One-line input (dialog 143): the error-code query and the advanced-operation code.
class CEditBoxDlg : public QDialog {
  public:
    CEditBoxDlg(CBench& bench, QWidget* parent, bool masked);
    QLineEdit* edit = nullptr;
};

// Communication settings (dialog 144). `setTitle` puts a text into the main window's title.
class CCommDlg : public QDialog {
  public:
    CCommDlg(CBench& bench, QWidget* parent, std::function<void(const QString&)> setTitle);
    // Reads [VR31] and fills the controls; false (after its message) when the dialog must close.
    bool load();
    void accept() override;
    QComboBox* port = nullptr;
    QLineEdit* baud = nullptr;
    QCheckBox* usb = nullptr;

  private:
    void showSerial(bool shown);
    CBench& bench_;
    QLabel* portLabel_ = nullptr;
    QLabel* baudLabel_ = nullptr;
    std::function<void(const QString&)> setTitle_;
};

// Device type (dialog 147).
class CDevTypeDlg : public QDialog {
  public:
    CDevTypeDlg(CBench& bench, QWidget* parent);
    int chosen() const;
    QRadioButton* types[3] = {};
};

// The main window's title after a successful open, from [VR31] COMMTYPE and COMID.
QString connectedTitle(const CBench& bench);

}  // namespace vr31bench
