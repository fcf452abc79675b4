// Part test window: rows of part buttons over drivePart/drivePole, and the code-disc test.
#include "PartTestDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <ctime>

#include "vr31bench/ResultText.h"

namespace vr31bench {

// White text on the given background colour, with the same padding for every lamp.
void setLamp(QLabel* lamp, const QString& text, const char* colour) {
    lamp->setText(text);
    lamp->setStyleSheet(QString("color: white; background: %1; padding: 2px").arg(colour));
}

// Each of the five parts gets one row. Motors drive with action 1 (clockwise), 2 (anticlockwise)
// or 0 (stop). The electromagnet row, part 4, has only Open (action 3) and Close (action 0), so
// start[4][1] stays null. Each part has a single-shot timer whose timeout sends that part's stop.
CPartTestDlg::CPartTestDlg(CBench& bench, QWidget* parent) : QDialog(parent), bench_(bench) {
    setWindowTitle("PartTest");
    auto* grid = new QGridLayout(this);
    const char* parts[] = {"MainMotor", "AlignMotor", "PressMotor", "EntryMotor", "Electromagnet"};
    for (int p = 0; p < 5; ++p) {
        auto* name = new QLabel(parts[p], this);
        setCtrlId(name, 1001 + p);
        grid->addWidget(name, p, 0);
        const bool magnet = p == 4;
        start[p][0] = new QPushButton(magnet ? "Open" : "Clockwise", this);
        setCtrlId(start[p][0], 1100 + p);
        grid->addWidget(start[p][0], p, 1);
        if (!magnet) {
            start[p][1] = new QPushButton("AntiClock", this);
            setCtrlId(start[p][1], 1110 + p);
            grid->addWidget(start[p][1], p, 2);
        }
        stop[p] = new QPushButton(magnet ? "Close" : "Stop", this);
        setCtrlId(stop[p], magnet ? 1124 : 1120 + p);
        grid->addWidget(stop[p], p, 3);
        lamp[p] = new QLabel(this);
        grid->addWidget(lamp[p], p, 4);
        connect(start[p][0], &QPushButton::clicked, this,
                [this, p, magnet] { drive(p, magnet ? 3 : 1); });
        if (start[p][1])
            connect(start[p][1], &QPushButton::clicked, this, [this, p] { drive(p, 2); });
        connect(stop[p], &QPushButton::clicked, this, [this, p] { drive(p, 0); });
        timers_[p].setSingleShot(true);
        connect(&timers_[p], &QTimer::timeout, this, [this, p] { drive(p, 0); });
    }
    auto* poleName = new QLabel("PressPole", this);
    setCtrlId(poleName, 1006);
    grid->addWidget(poleName, 5, 0);
    const char* poleTexts[] = {"Push", "Retract", "Reset"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(poleTexts[i], this);
        setCtrlId(b, 1130 + i);
        grid->addWidget(b, 5, 1 + i);
        // Push, Retract and Reset send the pole actions '0', '1' and '2'.
        connect(b, &QPushButton::clicked, this, [this, i] { pole(static_cast<char>('0' + i)); });
    }
    timeLimit_ = new QCheckBox("TimeLimit(ms):", this);
    setCtrlId(timeLimit_, 1140);
    limitMs_ = new QLineEdit("150", this);
    grid->addWidget(timeLimit_, 6, 0);
    grid->addWidget(limitMs_, 6, 1);
    auto* disc = new QPushButton("MarkDiskTest", this);
    setCtrlId(disc, 1150);
    connect(disc, &QPushButton::clicked, this, [this] { codeDisc(); });
    grid->addWidget(disc, 7, 0);
    auto* discName = new QLabel("CodeDisc:", this);
    setCtrlId(discName, 1151);
    auto* forceName = new QLabel("MotorForce:", this);
    setCtrlId(forceName, 1152);
    discLamp = new QLabel(this);
    forceLamp = new QLabel(this);
    grid->addWidget(discName, 7, 1);
    grid->addWidget(discLamp, 7, 2);
    grid->addWidget(forceName, 7, 3);
    grid->addWidget(forceLamp, 7, 4);
    result = new QPlainTextEdit(this);
    result->setReadOnly(true);
    grid->addWidget(result, 8, 0, 1, 5);
    // Relabelled last, once every numbered control exists.
    relabel();
}

void CPartTestDlg::relabel() {
    relabelDialog(this, 142, bench_.lang);
}

// Part 2 is the pressing motor; this hides or shows only its clockwise button.
void CPartTestDlg::setPressClockwiseShown(bool shown) {
    start[2][0]->setVisible(shown);
}

// Every part and pole result gets the current local time and the command character '0'.
void CPartTestDlg::showPartResult(const PartOutcome& outcome, const std::string& extra) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    result->setPlainText(displayText(
        resultText(bench_.texts, outcome.label, '0', outcome.result, outcome.ret, extra, local)));
}

// Before the pressing motor turns clockwise, status is read. If the read succeeds and sensor bit
// 0x80 is set (the bit page 1 shows as CBExist), the user must confirm. A failed read skips the
// question. While a part runs, its start buttons stay disabled; they are enabled again after a
// stop or a failed command. The lamp shows inTime, not result. With the limit ticked at 150, a
// successful start is stopped 150 ms later by drive(part, 0). A non-numeric limit gives 0 through
// toInt, so the stop follows at once.
void CPartTestDlg::drive(int part, int action) {
    const bool starting = action != 0;
    if (part == 2 && action == 1) {  // the pressing motor may jam a cashbox in place
        tReturnData ret{};
        if (bench_.dev.iCommand_A(&ret) == 0 && (ret.usSensor & 0x80) &&
            QMessageBox::question(this, qs(bench_.texts.common(2)), qs(bench_.texts.tab1(25)),
                                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
            return;
    }
    if (starting) {
        for (QPushButton* b : start[part])
            if (b) b->setEnabled(false);
        stop[part]->setFocus();
    }
    const PartOutcome outcome = drivePart(bench_.dev, bench_.texts, part, action);
    setLamp(lamp[part], outcome.inTime ? "OK" : "NG", outcome.inTime ? "green" : "red");
    showPartResult(outcome);
    if (outcome.result != 0 || !starting)
        for (QPushButton* b : start[part])
            if (b) b->setEnabled(true);
    if (starting && outcome.result == 0 && timeLimit_->isChecked())
        timers_[part].start(limitMs_->text().toInt());
}

void CPartTestDlg::pole(char action) {
    showPartResult(drivePole(bench_.dev, bench_.texts, action));
}

// A failed test shows tab1(33) with zero times and puts tab1(32) on both lamps in red. Otherwise
// the disc lamp shows pass or fail, and the force lamp shows one of three states: too small, pass
// or too large.
void CPartTestDlg::codeDisc() {
    const CTexts& t = bench_.texts;
    const CodeDiscOutcome out = runCodeDiscTest(bench_.dev);
    if (!out.ok) {
        result->setPlainText(qs(t.tab1(33)) + "\nMin time is: 0 us \nMax time is: 0 us");
        setLamp(discLamp, qs(t.tab1(32)), "red");
        setLamp(forceLamp, qs(t.tab1(32)), "red");
        return;
    }
    const auto& f = out.figures;
    result->setPlainText(displayText(f.text()));
    setLamp(discLamp, qs(t.tab1(f.discPass ? 28 : 29)), f.discPass ? "green" : "red");
    switch (f.force) {
        case CodeDiscFigures::Force::TooSmall:
            setLamp(forceLamp, qs(t.tab1(30)), "red");
            break;
        case CodeDiscFigures::Force::Pass:
            setLamp(forceLamp, qs(t.tab1(28)), "green");
            break;
        case CodeDiscFigures::Force::TooLarge:
            setLamp(forceLamp, qs(t.tab1(31)), "red");
            break;
    }
}

// Parts 0..3 are sent action 0 and the electromagnet is sent action 4. The replies are not
// checked.
void CPartTestDlg::stopAll() {
    tReturnData ret{};
    for (int part = 0; part < 4; ++part) bench_.dev.iCommand_0(part, 0, &ret);
    bench_.dev.iCommand_0(4, 4, &ret);
}

// The timers stop first, so a pending timeout cannot drive a part after stopAll.
void CPartTestDlg::closeEvent(QCloseEvent* event) {
    for (auto& timer : timers_) timer.stop();
    stopAll();
    event->accept();
}

}  // namespace vr31bench
