// Page 1's widgets over the trade sequence and the result texts.
#include "Tab1Dlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>

namespace vr31bench {
namespace {

// bit is the position in the reply's usSensor word. setIsRed chooses which state of the bit is
// painted red.
struct Indicator {
    const char* name;
    int id;
    unsigned bit;
    bool setIsRed;
};
// Sensor word bits; "AL_L" is the one whose set bit is red.
constexpr Indicator kIndicators[9] = {
    {"Entry", 1002, 3, false},  {"CIS_F", 1003, 4, false},   {"CIS_B", 1004, 5, false},
    {"AL_L", 1005, 0, true},    {"AL_R", 1006, 1, false},    {"DIV_F", 1007, 12, false},
    {"DIV_B", 1008, 13, false}, {"CBEntry", 1009, 2, false}, {"CBExist", 1010, 7, false}};

// localtime_r fills a caller-owned tm, so the time is read without a shared static buffer.
std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

// Forwards what the trade worker shows to the page's thread; never touches a widget itself.
class CTab1Dlg::Sink : public ITradeSink {
  public:
    // The trade worker calls these methods. Each one copies its arguments into a lambda queued on
    // page_, so the widgets are only touched on the page's thread.
    explicit Sink(CTab1Dlg* page) : page_(page) {}
    void showResult(const std::string& text, const tReturnData& ret) override {
        QMetaObject::invokeMethod(
            page_, [p = page_, text, ret] { p->displayResult(text, ret); }, Qt::QueuedConnection);
    }
    void showNotes(const std::string& list, const std::string& rate) override {
        QMetaObject::invokeMethod(
            page_,
            [p = page_, list, rate] {
                p->notes->setPlainText(displayText(list));
                p->rate->setText(qs(rate));
            },
            Qt::QueuedConnection);
    }
    // The path becomes a QString before queuing. The bitmap is loaded and scaled to the image
    // label's fixed 240 by 32 size on the page's thread.
    void showImage(const std::filesystem::path& bmp) override {
        const QString file = QString::fromStdString(bmp.string());
        QMetaObject::invokeMethod(
            page_,
            [p = page_, file] { p->image->setPixmap(QPixmap(file).scaled(p->image->size())); },
            Qt::QueuedConnection);
    }
    // The end of a trade enables PreDeposit again, which preDeposit disabled.
    void tradeEnded() override {
        QMetaObject::invokeMethod(
            page_,
            [p = page_] {
                p->button("PreDeposit")->setEnabled(true);
                p->button("PreDeposit")->setFocus();
            },
            Qt::QueuedConnection);
    }

  private:
    CTab1Dlg* page_;
};

// sink_ is built in the initializer list before trade_ is made here, because trade_ keeps a
// reference to *sink_.
CTab1Dlg::CTab1Dlg(CBench& bench, QWidget* parent)
    : QWidget(parent), bench_(bench), sink_(std::make_unique<Sink>(this)) {
    trade_ = std::make_unique<CTradeSequence>(bench_.dev, *sink_);
    auto* layout = new QGridLayout(this);
    // Each button is stored in buttons and as its object name under its English text. button()
    // lookups and the names in the access view's page1 must match these texts.
    auto makeButton = [this](QWidget* parentBox, const char* name, int id, bool check = false,
                             bool radio = false) {
        QAbstractButton* b =
            radio   ? static_cast<QAbstractButton*>(new QRadioButton(name, parentBox))
            : check ? static_cast<QAbstractButton*>(new QCheckBox(name, parentBox))
                    : static_cast<QAbstractButton*>(new QPushButton(name, parentBox));
        setCtrlId(b, id);
        b->setObjectName(name);
        buttons[name] = b;
        return b;
    };

    auto* sensors = new QGroupBox("SensorState", this);
    setCtrlId(sensors, 1001);
    auto* sensorLayout = new QGridLayout(sensors);
    for (int i = 0; i < 9; ++i) {
        indicators[i] = new QLabel(kIndicators[i].name, sensors);
        setCtrlId(indicators[i], kIndicators[i].id);
        indicators[i]->setObjectName(kIndicators[i].name);
        // i / 5 and i % 5 put the nine indicators in two rows: five, then four.
        sensorLayout->addWidget(indicators[i], i / 5, i % 5);
    }
    // The heartbeat lamp is grey while the sensors are not being refreshed.
    lamp = new QLabel(sensors);
    lamp->setFixedSize(16, 16);
    lamp->setStyleSheet("background: grey");
    sensorLayout->addWidget(lamp, 2, 0);
    sensorLayout->addWidget(makeButton(sensors, "Refresh", 1011, true), 2, 1);
    layout->addWidget(sensors, 0, 0);

    auto* commands = new QGroupBox("Command", this);
    setCtrlId(commands, 1012);
    auto* commandLayout = new QGridLayout(commands);
    const std::pair<const char*, int> commandButtons[] = {
        {"Initialize", 1013}, {"CleanOut", 1014},    {"CleanIn", 1015},      {"GetMacState", 1016},
        {"GetVersion", 1017}, {"SetTestMode", 1018}, {"ExitTestMode", 1020}, {"PartTest", 1021}};
    // n / 4 and n % 4 lay the eight command buttons out in two rows of four.
    int n = 0;
    for (const auto& [name, id] : commandButtons) {
        commandLayout->addWidget(makeButton(commands, name, id), n / 4, n % 4);
        ++n;
    }
    layout->addWidget(commands, 1, 0);

    auto* resultBox = new QGroupBox("Result", this);
    setCtrlId(resultBox, 1022);
    auto* resultLayout = new QVBoxLayout(resultBox);
    result = new QPlainTextEdit(resultBox);
    result->setReadOnly(true);
    resultLayout->addWidget(result);
    layout->addWidget(resultBox, 2, 0);

    auto* tradeBox = new QGroupBox("Trade", this);
    setCtrlId(tradeBox, 1024);
    auto* tradeLayout = new QGridLayout(tradeBox);
    tradeLayout->addWidget(makeButton(tradeBox, "PreDeposit", 1025), 0, 0);
    tradeLayout->addWidget(makeButton(tradeBox, "ExitPreDeposit", 1026), 0, 1);
    tradeLayout->addWidget(makeButton(tradeBox, "Deposit", 1027, false, true), 0, 2);
    tradeLayout->addWidget(makeButton(tradeBox, "Cancel", 1028, false, true), 0, 3);
    tradeLayout->addWidget(makeButton(tradeBox, "UploadRejImg", 1029, true), 1, 0);
    tradeLayout->addWidget(makeButton(tradeBox, "RecordInfo", 1030, true), 1, 1);
    tradeLayout->addWidget(makeButton(tradeBox, "UploadOCR", 1031, true), 1, 2);
    tradeLayout->addWidget(makeButton(tradeBox, "AutoUpLoad", 1032, true), 1, 3);
    auto* cashInfo = new QLabel("CashInfo:", tradeBox);
    setCtrlId(cashInfo, 1033);
    auto* heading = new QLabel("Num    Time    Denomination   Length  Direction:", tradeBox);
    setCtrlId(heading, 1034);
    tradeLayout->addWidget(cashInfo, 2, 0);
    tradeLayout->addWidget(heading, 2, 1, 1, 3);
    notes = new QPlainTextEdit(tradeBox);
    notes->setReadOnly(true);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    notes->setFont(mono);
    tradeLayout->addWidget(notes, 3, 0, 1, 4);
    auto* rateLabel = new QLabel("Probability:", tradeBox);
    setCtrlId(rateLabel, 1035);
    rate = new QLineEdit(tradeBox);
    rate->setReadOnly(true);
    tradeLayout->addWidget(rateLabel, 4, 0);
    tradeLayout->addWidget(rate, 4, 1, 1, 2);
    tradeLayout->addWidget(makeButton(tradeBox, "ResetProbability", 1036), 4, 3);
    image = new QLabel(tradeBox);
    image->setFixedSize(240, 32);
    image->setFrameShape(QFrame::Box);
    tradeLayout->addWidget(image, 5, 0, 1, 4);
    layout->addWidget(tradeBox, 0, 1, 3, 1);

    // Deposit is the default trade choice. AutoUpLoad stays disabled until the first PreDeposit.
    static_cast<QRadioButton*>(button("Deposit"))->setChecked(true);
    button("AutoUpLoad")->setEnabled(false);

    auto clicked = [this](const char* name, auto handler) {
        connect(button(name), &QAbstractButton::clicked, this, handler);
    };
    // The second argument is the sub-command character, or 0 for commands without one.
    clicked("GetMacState", [this] { runSimple('A', 0); });
    clicked("SetTestMode", [this] { runSimple('m', '1'); });
    clicked("ExitTestMode", [this] { runSimple('m', '0'); });
    clicked("ExitPreDeposit", [this] {
        // During a trade the button ends it: its worker sends 'E' as it stops.
        if (trade_->running())
            trade_->stop();
        else
            runSimple('E', 0);
    });
    clicked("CleanOut", [this] { runSimple('B', '0'); });
    clicked("CleanIn", [this] { runSimple('B', '1'); });
    clicked("GetVersion", [this] { getVersion(); });
    clicked("Initialize", [this] { initialize(); });
    clicked("PreDeposit", [this] { preDeposit(); });
    clicked("ResetProbability", [this] {
        trade_->resetRate();
        rate->clear();
        notes->clear();
    });
    clicked("Deposit", [this] { trade_->setDeposit(true); });
    clicked("Cancel", [this] { trade_->setDeposit(false); });
    // The part test window is made once, parented to this page, and then only shown and raised.
    clicked("PartTest", [this] {
        if (!partTest) partTest = new CPartTestDlg(bench_, this);
        partTest->show();
        partTest->raise();
    });
    connect(static_cast<QCheckBox*>(button("Refresh")), &QCheckBox::toggled, this,
            [this](bool on) { refreshToggled(on); });
    relabel();
}

// Joins the workers before the std::thread members are destroyed; destroying a joinable
// std::thread ends the program.
CTab1Dlg::~CTab1Dlg() {
    shutdown();
}

void CTab1Dlg::relabel() {
    relabelDialog(this, 130, bench_.lang);
    if (partTest) partTest->relabel();
}

// Each name in view.page1 must be a button made in the constructor. An open part test window is
// hidden and its pressing clockwise button set for the level.
void CTab1Dlg::applyAccess(const AccessView& view) {
    for (const auto& [name, state] : view.page1) {
        button(name.c_str())->setVisible(state.visible);
        button(name.c_str())->setEnabled(state.enabled);
    }
    if (partTest) {
        partTest->hide();
        partTest->setPressClockwiseShown(view.partTestPressClockwise);
    }
}

// Indicators 5 and 6 are DIV_F and DIV_B.
void CTab1Dlg::setDivShown(bool shown) {
    indicators[5]->setVisible(shown);
    indicators[6]->setVisible(shown);
}

// All indicators turn black when the reply failed. Otherwise a bit paints red when its state
// equals setIsRed. For example, Entry (bit 3) is red when the bit is clear and blue when it is
// set. AL_L (bit 0) is red when its bit is set.
void CTab1Dlg::updateSensors(const tReturnData& ret) {
    for (int i = 0; i < 9; ++i) {
        const char* colour = "black";
        if (ret.iResult == 0) {
            const bool set = (ret.usSensor >> kIndicators[i].bit) & 1;
            colour = set == kIndicators[i].setIsRed ? "red" : "blue";
        }
        indicators[i]->setStyleSheet(QString("color: %1; font-weight: bold").arg(colour));
    }
}

// Every shown text is also added to ring_. Sensor colours come from the same reply as the text.
void CTab1Dlg::displayResult(const std::string& text, const tReturnData& ret) {
    ring_.add(text);
    result->setPlainText(displayText(text));
    updateSensors(ret);
}

void CTab1Dlg::showResult(char command, char sub, int res, const tReturnData& ret,
                          const std::string& extra) {
    displayResult(resultText(bench_.texts, commandLabel(bench_.texts, command, sub), command, res,
                             ret, extra, localNow()),
                  ret);
}

// The command runs on the user-interface thread under a wait cursor. Only ret.iResult is used, and
// an unknown command gets iResult 1.
void CTab1Dlg::runSimple(char command, char sub) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tReturnData ret{};
    OVR31Dev& d = bench_.dev;
    switch (command) {
        case 'A':
            d.iCommand_A(&ret);
            break;
        case 'm':
            d.iCommand_m(sub, &ret);
            break;
        case 'E':
            d.iCommand_E(&ret);
            break;
        case 'B':
            d.iCommand_B(sub, &ret);
            break;
        default:
            ret.iResult = 1;
            break;
    }
    QApplication::restoreOverrideCursor();
    showResult(command, sub, ret.iResult, ret);
}

// Each reply's data is cut to 300 bytes, so the 15-wide label plus CR LF and the terminator (318
// bytes) fits in the 400-byte buffer. The second query, '1', is sent only when the first reply's
// cStatus is 's'. ret is reused, so the shown result is the last reply.
void CTab1Dlg::getVersion() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tReturnData ret{};
    std::string extra;
    auto line = [](const std::string& label, const tReturnData& r) {
        char buffer[400];
        const std::string data(reinterpret_cast<const char*>(r.ucData),
                               r.uiDataLen < 300 ? r.uiDataLen : 300);
        std::snprintf(buffer, sizeof buffer, "%-15s%s\r\n", label.c_str(), data.c_str());
        return std::string(buffer);
    };
    if (bench_.dev.iCommand_r('0', &ret) == 0) {
        extra += line(bench_.texts.tab1(4), ret);
        if (ret.cStatus == 's' && bench_.dev.iCommand_r('1', &ret) == 0)
            extra += line(bench_.texts.tab1(5), ret);
    }
    QApplication::restoreOverrideCursor();
    showResult('r', 0, ret.iResult, ret, extra);
}

// initRunning_ blocks a second start. It is cleared in the queued call on this thread, so the old
// worker may still be finishing; it is joined before the assignment, because assigning to a
// joinable std::thread ends the program.
void CTab1Dlg::initialize() {
    if (initRunning_) return;
    if (initWorker_.joinable()) initWorker_.join();
    button("Initialize")->setEnabled(false);
    initRunning_ = true;
    initWorker_ = std::thread([this] {
        tReturnData ret{};
        bench_.dev.iCommand_T(&ret);
        QMetaObject::invokeMethod(
            this,
            [this, ret] {
                showResult('T', 0, ret.iResult, ret);
                button("Initialize")->setEnabled(true);
                button("Initialize")->setFocus();
                initRunning_ = false;
            },
            Qt::QueuedConnection);
    });
}

// Unticking only clears the flag; the worker sees it within 10 ms and exits. Ticking first makes
// one status query on this thread. If it fails, the box is unticked without a handler. Otherwise a
// worker polls every 200 ms (20 sleeps of 10 ms). It alternates the lamp between cyan and red, and
// stops on the first failed reply. When it stops, it turns the lamp grey and unticks the box.
void CTab1Dlg::refreshToggled(bool on) {
    if (!on) {
        refreshing_ = false;
        return;
    }
    if (refreshing_) return;
    if (refreshWorker_.joinable()) refreshWorker_.join();
    tReturnData ret{};
    bench_.dev.iCommand_A(&ret);
    showResult('A', 0, ret.iResult, ret);
    if (ret.iResult != 0) {
        uncheckRefresh();
        return;
    }
    refreshing_ = true;
    refreshWorker_ = std::thread([this] {
        bool cyan = true;
        while (refreshing_) {
            for (int i = 0; i < 20 && refreshing_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!refreshing_) break;
            tReturnData r{};
            bench_.dev.iCommand_A(&r);
            cyan = !cyan;
            QMetaObject::invokeMethod(
                this,
                [this, r, cyan] {
                    if (r.iResult != 0)
                        showResult('A', 0, r.iResult, r);
                    else
                        updateSensors(r);
                    lamp->setStyleSheet(cyan ? "background: cyan" : "background: red");
                },
                Qt::QueuedConnection);
            if (r.iResult != 0) break;
        }
        refreshing_ = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                lamp->setStyleSheet("background: grey");
                uncheckRefresh();
            },
            Qt::QueuedConnection);
    });
}

void CTab1Dlg::uncheckRefresh() {
    auto* box = static_cast<QCheckBox*>(button("Refresh"));
    const bool blocked = box->blockSignals(true);  // not a user's unchecking: no handler
    box->setChecked(false);
    box->blockSignals(blocked);
}

// The Deposit or Cancel choice is passed to the trade before it starts. If start fails, PreDeposit
// is enabled again here; otherwise tradeEnded enables it. AutoUpLoad stays enabled from the first
// PreDeposit on.
void CTab1Dlg::preDeposit() {
    button("PreDeposit")->setEnabled(false);
    button("AutoUpLoad")->setEnabled(true);
    TradeSettings settings;
    settings.uploadOcr = static_cast<QCheckBox*>(button("UploadOCR"))->isChecked();
    settings.accessLevel = bench_.accessLevel;
    settings.ocrFolder = bench_.dir / "OCRImage";
    trade_->setDeposit(static_cast<QRadioButton*>(button("Deposit"))->isChecked());
    if (!trade_->start(bench_.texts, settings)) {
        button("PreDeposit")->setEnabled(true);
        button("PreDeposit")->setFocus();
    }
}

// A running trade is stopped, given 200 ms, and the refresh is ended with its box unticked
// silently. Initialize cannot be interrupted, so leaving is refused with tab1(7) while it runs.
bool CTab1Dlg::mayLeave() {
    if (trade_->running()) trade_->stop(std::chrono::milliseconds(200));
    if (refreshing_) {
        refreshing_ = false;
        uncheckRefresh();
    }
    if (initRunning_) {
        message(this, bench_.texts.common(3), bench_.texts.tab1(7), Icon::Warning);
        return false;
    }
    return true;
}

// The joinable checks make a second call, such as from the destructor after closeEvent, skip
// threads already joined.
void CTab1Dlg::joinWorkers() {
    if (refreshWorker_.joinable()) refreshWorker_.join();
    if (initWorker_.joinable()) initWorker_.join();
}

// Closing the part test window runs its closeEvent, which stops every part. The trade and the
// refresh are then told to stop before both workers are joined.
void CTab1Dlg::shutdown() {
    if (partTest) partTest->close();
    trade_->stop();
    refreshing_ = false;
    joinWorkers();
}

}  // namespace vr31bench
