// Page 2's commands: initialise, the module's baud switch in both directions, black-level
// calibration.
#include "Tab2Dlg.h"

#include <QGridLayout>
#include <ctime>

#include "vr31bench/ResultText.h"

namespace vr31bench {

// Builds one row of four command buttons with the result box spanning the row below. The control
// ids 1001 to 1004 are what relabel() uses to give the buttons their texts in the current
// language.
CTab2Dlg::CTab2Dlg(CBench& bench, QWidget* parent) : QWidget(parent), bench_(bench) {
    auto* layout = new QGridLayout(this);
    const char* names[4] = {"Initialize", "SetBaud_115200", "SetBaud_19600", "AdjBlackVoltage"};
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new QPushButton(names[i], this);
        buttons[i]->setObjectName(names[i]);
        setCtrlId(buttons[i], 1001 + i);
        layout->addWidget(buttons[i], 0, i);
    }
    result = new QPlainTextEdit(this);
    result->setReadOnly(true);
    layout->addWidget(result, 1, 0, 1, 4);
    // Initialize sends command T on the page's own thread and waits for it to finish, so the
    // window does not respond until the module replies.
    connect(buttons[0], &QPushButton::clicked, this, [this] {
        tReturnData ret{};
        bench_.dev.iCommand_T(&ret);
        show('T', ret);
    });
    // switchBaud opens the link at the old speed, sends 's' with the new-rate code, and then
    // reopens at the new speed. For example, '1' is sent at 19200 and the port then moves to
    // 115200.
    connect(buttons[1], &QPushButton::clicked, this, [this] { switchBaud('1', 19200, 115200); });
    connect(buttons[2], &QPushButton::clicked, this, [this] { switchBaud('0', 115200, 19200); });
    connect(buttons[3], &QPushButton::clicked, this, [this] {
        tReturnData ret{};
        bench_.dev.iCommand_J('0', &ret);
        show('J', ret);
    });
    relabel();
}

void CTab2Dlg::setAllEnabled(bool enabled) {
    for (QPushButton* b : buttons) b->setEnabled(enabled);
}

// The order matters. The rate command has to go out at the speed the module is using now, and the
// host port only follows once the command has been sent. The reply shown is that of 's'; the
// results of both iOpenComm calls are not used.
void CTab2Dlg::switchBaud(char rate, unsigned long from, unsigned long to) {
    tReturnData ret{};
    bench_.dev.iOpenComm(1, from);
    bench_.dev.iCommand_s(rate, &ret);
    bench_.dev.iOpenComm(1, to);
    show('s', ret);
}

// Replaces the whole box, so it only ever holds the latest result, stamped with the local time.
void CTab2Dlg::show(char command, const tReturnData& ret) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    result->setPlainText(displayText(resultText(bench_.texts, commandLabel(bench_.texts, command),
                                                command, ret.iResult, ret, {}, local)));
}

}  // namespace vr31bench
