// Login, input, communication settings and device-type dialogs.
#include "Dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "kova/profile.h"

namespace vr31bench {
namespace {

// Builds the OK and Cancel pair for a dialog and numbers them 1 and 2, so relabelDialog can give
// them texts from "IDD<dialog>_1" and "IDD<dialog>_2". It also wires them to accept and reject, so
// an override of accept such as CCommDlg's runs on OK.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    setCtrlId(buttons->button(QDialogButtonBox::Ok), 1);
    setCtrlId(buttons->button(QDialogButtonBox::Cancel), 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The English text is only a fallback; relabelDialog swaps it for the language key
// "IDD<dialog>_<id>" when that key has a text.
QLabel* numbered(const char* text, int id, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setCtrlId(label, id);
    return label;
}

// Every read and write of the [VR31] keys in this file goes through this one path, taken from the
// language manager.
std::string settingFile(const CBench& bench) {
    return bench.lang.settingPath().string();
}

}  // namespace

// The user name comes from the secrets and the password starts empty. relabelDialog runs after
// every row exists, so the numbered labels and buttons are found. The focus goes to the password
// field because the name is usually already filled.
CLoginDlg::CLoginDlg(CBench& bench, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Login");
    auto* form = new QFormLayout(this);
    user = new QLineEdit(qs(bench.secrets.userName()), this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    auto* userLabel = numbered("UserName:", 1050, this);
    auto* passwordLabel = numbered("Password:", 1051, this);
    userLabel->setStyleSheet("color: blue");
    passwordLabel->setStyleSheet("color: blue");
    form->addRow(userLabel, user);
    form->addRow(passwordLabel, password);
    form->addRow(okCancel(this));
    relabelDialog(this, 146, bench.lang);
    password->setFocus();
}

// masked hides the typed text; the advanced-operation code uses it, the error-code query does not.
CEditBoxDlg::CEditBoxDlg(CBench& bench, QWidget* parent, bool masked) : QDialog(parent) {
    setWindowTitle("EditBox");
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    if (masked) edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    layout->addWidget(okCancel(this));
    relabelDialog(this, 143, bench.lang);
}

// The port list holds COM1..COM16, so a list index is always the port number minus one. Ticking
// USB hides the serial controls. Unticking shows them again and selects COM1.
CCommDlg::CCommDlg(CBench& bench, QWidget* parent, std::function<void(const QString&)> setTitle)
    : QDialog(parent), bench_(bench), setTitle_(std::move(setTitle)) {
    setWindowTitle("Communication");
    auto* form = new QFormLayout(this);
    port = new QComboBox(this);
    for (int i = 1; i <= 16; ++i) port->addItem(QString("COM%1").arg(i));
    setCtrlId(port, 1044);
    baud = new QLineEdit(this);
    setCtrlId(baud, 1046);
    usb = new QCheckBox("Connect by USB", this);
    setCtrlId(usb, 1023);
    portLabel_ = numbered("PCCom:", 1043, this);
    baudLabel_ = numbered("BAUD:", 1045, this);
    form->addRow(portLabel_, port);
    form->addRow(baudLabel_, baud);
    form->addRow(usb);
    form->addRow(okCancel(this));
    connect(usb, &QCheckBox::toggled, this, [this](bool checked) {
        showSerial(!checked);
        if (!checked) port->setCurrentIndex(0);
    });
    relabelDialog(this, 144, bench.lang);
}

// The same four widgets are hidden or shown together, so the form never shows a port without its
// baud rate.
void CCommDlg::showSerial(bool shown) {
    for (QWidget* w : {static_cast<QWidget*>(port), static_cast<QWidget*>(baud),
                       static_cast<QWidget*>(portLabel_), static_cast<QWidget*>(baudLabel_)})
        w->setVisible(shown);
}

// COMMTYPE 1 means serial and 2 means USB; -1 is the default passed in and is treated as unset.
// For serial, ComID 3 selects index 2 (COM3). A ComID outside 1..16, say 20, leaves no selection,
// and accept then refuses with communication(4). A missing baud rate, or any other COMMTYPE,
// returns false after a warning, and the caller then never shows the dialog.
bool CCommDlg::load() {
    const CTexts& t = bench_.texts;
    const std::string file = settingFile(bench_);
    const int type = kova::profile::getInt("VR31", "COMMTYPE", -1, file);
    if (type == -1) {
        message(this, t.common(2), t.communication(0), Icon::Warning);
        return false;
    }
    if (type == 1) {
        const int id = kova::profile::getInt("VR31", "ComID", -1, file);
        if (id == -1) {
            message(this, t.common(2), t.communication(1), Icon::Warning);
            return false;
        }
        port->setCurrentIndex(id >= 1 && id <= 16 ? id - 1 : -1);
        const int rate = kova::profile::getInt("VR31", "ComBaud", -1, file);
        if (rate == -1) {
            message(this, t.common(2), t.communication(2), Icon::Warning);
            return false;
        }
        baud->setText(QString::number(rate));
        return true;
    }
    if (type == 2) {
        usb->setChecked(true);
        showSerial(false);
        return true;
    }
    message(this, t.common(2), t.communication(3), Icon::Warning);
    return false;
}

// Returning without QDialog::accept keeps the dialog open after a failure. The type, port and baud
// are written before iOpenComm, so they stay in the file even when the open fails. The main
// window's title shows the failure text in that case.
void CCommDlg::accept() {
    const CTexts& t = bench_.texts;
    const std::string file = settingFile(bench_);
    if (usb->isChecked()) {
        kova::profile::writeString("VR31", "COMMTYPE", "2", file);
        if (bench_.dev.iOpenComm() != 0) {
            message(this, t.common(2), t.communication(8), Icon::Warning);
            setTitle_(qs(t.communication(8)));
            return;
        }
        setTitle_(qs(t.communication(7)));
        QDialog::accept();
        return;
    }
    if (port->currentIndex() < 0) {
        message(this, t.common(3), t.communication(4), Icon::Information);
        return;
    }
    kova::profile::writeString("VR31", "COMMTYPE", "1", file);
    // The stored number is the index plus one, so index 2 is written as "3".
    kova::profile::writeString("VR31", "COMID", std::to_string(port->currentIndex() + 1).c_str(),
                               file);
    kova::profile::writeString("VR31", "ComBaud", baud->text().toStdString().c_str(), file);
    if (bench_.dev.iOpenComm() != 0) {
        message(this, t.common(2), t.communication(6), Icon::Warning);
        setTitle_(qs(t.communication(6)));
        return;
    }
    setTitle_(connectedTitle(bench_));
    QDialog::accept();
}

// The three radio buttons follow deviceType order 0..2 and get ids 1060..1062. A deviceType
// outside 0..2 checks the first button.
CDevTypeDlg::CDevTypeDlg(CBench& bench, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Device Type");
    auto* layout = new QVBoxLayout(this);
    const char* names[3] = {"单张", "冠字码", "整叠"};
    for (int i = 0; i < 3; ++i) {
        types[i] = new QRadioButton(QString::fromUtf8(names[i]), this);
        setCtrlId(types[i], 1060 + i);
        layout->addWidget(types[i]);
    }
    types[bench.deviceType >= 0 && bench.deviceType <= 2 ? bench.deviceType : 0]->setChecked(true);
    layout->addWidget(okCancel(this));
    relabelDialog(this, 147, bench.lang);
}

// Returns the index of the checked button, or 0 when none is checked.
int CDevTypeDlg::chosen() const {
    for (int i = 0; i < 3; ++i)
        if (types[i]->isChecked()) return i;
    return 0;
}

// Both keys default to 1 here, so a file without them gives the serial title with "COM 1".
// COMMTYPE 2 gives the USB text, communication(7), which CCommDlg::accept also shows.
QString connectedTitle(const CBench& bench) {
    const std::string file = settingFile(bench);
    if (kova::profile::getInt("VR31", "COMMTYPE", 1, file) == 2)
        return qs(bench.texts.communication(7));
    return qs(bench.texts.communication(5)) +
           QString("COM %1").arg(kova::profile::getInt("VR31", "COMID", 1, file));
}

}  // namespace vr31bench
