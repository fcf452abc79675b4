// Page 4's widgets over the image upload, the calibration check and the denomination commands.
#include "Tab4Dlg.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "vr31bench/Denominations.h"
#include "vr31bench/ResultText.h"
#include "vr31bench/Tab4Access.h"
#include "vr31bench/Tab4Texts.h"

namespace vr31bench {
namespace {

// setMaximumBlockCount() drops the oldest lines once the box passes this count.
constexpr int kResultLines = 2000;  // the result box keeps the newest lines
// Each of the two plots cycles through these colours on its own.
const char* const kCurveColours[] = {"#c0392b", "#2471a3", "#229954", "#7d3c98", "#b9770e"};

}  // namespace

CPictureView::CPictureView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(250, 150);
}

// If the file fails to load, the pixmap is null. With the curves cleared, paintEvent then draws
// only a white area.
void CPictureView::showBitmap(const QString& file) {
    bitmap_ = QPixmap(file);
    curves_.clear();
    update();
}

// Clearing the bitmap makes paintEvent take the curve branch.
void CPictureView::showCurves(std::vector<MagCurve> curves) {
    bitmap_ = {};
    curves_ = std::move(curves);
    update();
}

// The widget is split into two plots with a 4-pixel gap. For example, with a height of 154,
// plotHeight is 75: the first plot spans y 0 to 75 and the second starts at 79. A sample of 255
// sits at the top of its plot and 0 at the bottom. width is the longest curve's sample count, at
// least 1 so xScale never divides by zero; 500 samples on a 250-pixel-wide widget give an xScale
// of 0.5.
void CPictureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!bitmap_.isNull()) {
        p.drawPixmap(rect(), bitmap_);
        return;
    }
    std::size_t width = 1;
    for (const MagCurve& c : curves_) width = std::max(width, c.samples.size());
    const double plotHeight = (height() - 4) / 2.0;
    const double xScale = static_cast<double>(this->width()) / static_cast<double>(width);
    int colour[2] = {0, 0};
    for (const MagCurve& c : curves_) {
        const int plot = c.second ? 1 : 0;
        const double top = plot * (plotHeight + 4);
        // The colour counter is kept per plot and wraps after five, so the sixth curve in a plot
        // reuses the first colour.
        p.setPen(QColor(kCurveColours[colour[plot]++ % std::size(kCurveColours)]));
        QPolygonF line;
        for (std::size_t x = 0; x < c.samples.size(); ++x)
            line << QPointF(static_cast<double>(x) * xScale,
                            top + plotHeight * (255 - c.samples[x]) / 255.0);
        p.drawPolyline(line);
    }
}

// Forwards what the upload worker shows to the page's thread; never touches a widget itself.
class CTab4Dlg::Sink : public IImageUploadSink {
  public:
    explicit Sink(CTab4Dlg* page) : page_(page) {}
    void showText(const std::string& text) override {
        post([text](CTab4Dlg* p) { p->append(text); });
    }
    void showProgress(int percent) override {
        post([percent](CTab4Dlg* p) { p->progress->setValue(percent); });
    }
    void fileSaved(const std::filesystem::path& path) override {
        post([path](CTab4Dlg* p) { p->listFile(path); });
    }
    // The name is converted and the curves are copied on the worker's side, so the queued lambda
    // depends on nothing the worker still owns.
    void showPicture(const std::filesystem::path& file, int channel,
                     const std::vector<MagCurve>& curves) override {
        const QString name = QString::fromStdString(file.string());
        post([name, channel, curves](CTab4Dlg* p) {
            // The magnetic channel is drawn from its sample curves; every other channel loads its
            // saved image file.
            if (channel == kMagChannel)
                p->picture->showCurves(curves);
            else
                p->picture->showBitmap(name);
        });
    }
    void showMessage(const std::string& title, const std::string& text) override {
        post([title, text](CTab4Dlg* p) { p->messageBox(title, text, Icon::Warning); });
    }
    // Same queued hand-off as the aging page: widgets and message boxes are only touched on the
    // page's thread.
    template <typename F>
    void post(F f) {
        QMetaObject::invokeMethod(
            page_, [p = page_, f] { f(p); }, Qt::QueuedConnection);
    }

  private:
    CTab4Dlg* page_;
};

CTab4Dlg::CTab4Dlg(CBench& bench, QWidget* parent)
    : QWidget(parent), bench_(bench), sink_(std::make_unique<Sink>(this)) {
    upload_ = std::make_unique<CImageUpload>(bench_.dev, *sink_);
    // Reopens port 0 at the given speed. The upload settings carry it so the upload code can
    // change the link speed.
    reopen = [this](unsigned long baud) { return bench_.dev.iOpenComm(0, baud); };
    // A replaceable member used both by the sink's warnings and by the calibration results.
    messageBox = [this](const std::string& title, const std::string& text, Icon icon) {
        message(this, title, text, icon);
    };
    // Every control made here goes into controls by name, which is what applyAccess() and
    // setBusy() look up. An id of 0 skips setCtrlId().
    auto add = [this](QWidget* w, const char* name, int id) {
        if (id != 0) setCtrlId(w, id);  // 0: no number, no text of its own
        w->setObjectName(name);
        controls[name] = w;
        return w;
    };
    auto makeButton = [&](QWidget* box, const char* name, int id) {
        return static_cast<QPushButton*>(add(new QPushButton(name, box), name, id));
    };
    auto* layout = new QGridLayout(this);

    auto* uploadBox =
        static_cast<QGroupBox*>(add(new QGroupBox("UploadImage", this), "UploadImage", 1001));
    auto* uploadLayout = new QGridLayout(uploadBox);
    // Channel i gets control id 1002 + i and its name from kChannelNames, and starts checked like
    // SelectAll.
    for (int i = 0; i < kImageChannels; ++i) {
        channels[i] = static_cast<QCheckBox*>(
            add(new QCheckBox(kChannelNames[i], uploadBox), kChannelNames[i], 1002 + i));
        channels[i]->setChecked(true);
        uploadLayout->addWidget(channels[i], 0, i);
    }
    auto* selectAll =
        static_cast<QCheckBox*>(add(new QCheckBox("SelectAll", uploadBox), "SelectAll", 1006));
    selectAll->setChecked(true);
    uploadLayout->addWidget(selectAll, 0, 4);
    uploadLayout->addWidget(makeButton(uploadBox, "UploadImg", 1007), 1, 0, 1, 2);
    uploadLayout->addWidget(makeButton(uploadBox, "StopUpload", 1008), 1, 2, 1, 2);
    progress = new QProgressBar(uploadBox);
    progress->setRange(0, 100);
    progress->setValue(0);
    uploadLayout->addWidget(progress, 2, 0, 1, 5);
    layout->addWidget(uploadBox, 0, 0);

    auto* calibrationBox =
        static_cast<QGroupBox*>(add(new QGroupBox("Calibration", this), "Calibration", 1009));
    auto* calibrationLayout = new QHBoxLayout(calibrationBox);
    calibrationLayout->addWidget(makeButton(calibrationBox, "AdjBlackVoltage", 1010));
    calibrationLayout->addWidget(makeButton(calibrationBox, "AdjWhiteVoltage", 1011));
    calibrationLayout->addWidget(makeButton(calibrationBox, "AdjResultCheck", 1012));
    layout->addWidget(calibrationBox, 1, 0);

    auto* configBox =
        static_cast<QGroupBox*>(add(new QGroupBox("RecConfig", this), "RecConfig", 1013));
    auto* configLayout = new QGridLayout(configBox);
    // Given id 0, so relabel() does not touch this list; its contents come only from the readers
    // below.
    denominations =
        static_cast<QListWidget*>(add(new QListWidget(configBox), "DenominationList", 0));
    configLayout->addWidget(denominations, 0, 0, 1, 3);
    configLayout->addWidget(makeButton(configBox, "ReadConfig", 1014), 1, 0);
    configLayout->addWidget(makeButton(configBox, "RecList", 1015), 1, 1);
    configLayout->addWidget(makeButton(configBox, "SetConfig", 1016), 1, 2);
    layout->addWidget(configBox, 2, 0);

    auto* resultBox = new QGroupBox("Result", this);
    setCtrlId(resultBox, 1017);
    auto* resultLayout = new QVBoxLayout(resultBox);
    result = new QPlainTextEdit(resultBox);
    result->setReadOnly(true);
    result->setMaximumBlockCount(kResultLines);
    resultLayout->addWidget(result);
    layout->addWidget(resultBox, 0, 1, 2, 1);

    // Registered under "Files", not its title "SavedFiles", so that is the name used in the access
    // view.
    auto* filesBox = static_cast<QGroupBox*>(add(new QGroupBox("SavedFiles", this), "Files", 1018));
    auto* filesLayout = new QVBoxLayout(filesBox);
    files = new QListWidget(filesBox);
    filesLayout->addWidget(files);
    auto* pictureBox =
        static_cast<QGroupBox*>(add(new QGroupBox("Picture", this), "Picture", 1019));
    auto* pictureLayout = new QVBoxLayout(pictureBox);
    picture = new CPictureView(pictureBox);
    pictureLayout->addWidget(picture);
    auto* lower = new QHBoxLayout;
    lower->addWidget(filesBox, 1);
    lower->addWidget(pictureBox, 1);
    layout->addLayout(lower, 2, 1);
    layout->setColumnStretch(1, 1);

    // Only a user click on SelectAll drives the channels. setChecked() does not emit clicked, so
    // the feedback at the loop below cannot loop back into it.
    connect(selectAll, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox* box : channels) box->setChecked(on);
    });
    // channelChoice_ follows each box through toggled, so autoUploader() reads these copies rather
    // than the widgets.
    for (int i = 0; i < kImageChannels; ++i) {
        channelChoice_[i] = true;
        connect(channels[i], &QCheckBox::toggled, this,
                [this, i](bool on) { channelChoice_[i] = on; });
    }
    // Unchecking any channel clears SelectAll; checking the last unchecked one sets it again.
    for (QCheckBox* box : channels)
        connect(box, &QCheckBox::toggled, this, [this, selectAll] {
            bool all = true;
            for (QCheckBox* c : channels) all = all && c->isChecked();
            selectAll->setChecked(all);
        });
    // Opens the full path stored in UserRole with the desktop's default handler, not the shorter
    // text that is shown.
    connect(files, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem* item) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(item->data(Qt::UserRole).toString()));
    });
    auto clicked = [this](const char* name, auto handler) {
        connect(button(name), &QAbstractButton::clicked, this, handler);
    };
    clicked("UploadImg", [this] { startUpload(false); });
    // Passes a zero wait, unlike shutdown(), which calls stop() with its default argument.
    clicked("StopUpload", [this] { upload_->stop(std::chrono::milliseconds(0)); });
    clicked("AdjBlackVoltage", [this] { calibrate('0'); });
    clicked("AdjWhiteVoltage", [this] { calibrate('1'); });
    clicked("AdjResultCheck", [this] { checkCalibration(); });
    clicked("ReadConfig", [this] { readDenominationList('K'); });
    clicked("RecList", [this] { readDenominationList('P'); });
    clicked("SetConfig", [this] { writeDenominationList(); });
    // applyAccess() asks upload_ whether it is running, so it has to come after upload_ is
    // created.
    applyAccess(bench_.accessLevel);
    relabel();
}

CTab4Dlg::~CTab4Dlg() {
    shutdown();
}

void CTab4Dlg::relabel() {
    relabelDialog(this, 140, bench_.lang);
}

// level_ is stored for autoUploader(). Every name in the view must exist in controls, or at()
// throws. The calibration group shows whenever the black-level button does. If an upload is still
// running, setBusy(true) is applied again so the new level cannot re-enable controls during it.
void CTab4Dlg::applyAccess(int level) {
    level_ = level;
    const auto view = page4View(level);
    for (const auto& [name, state] : view) {
        controls.at(name)->setVisible(state.visible);
        controls.at(name)->setEnabled(state.enabled);
        enabledByLevel_[name] = state.enabled;
    }
    controls.at("Calibration")->setVisible(view.at("AdjBlackVoltage").visible);
    if (upload_->running()) setBusy(true);
}

// For a path outside bench_.dir, lexically_relative gives a "../" form; for a different root, it
// gives an empty string.
void CTab4Dlg::listFile(const std::filesystem::path& path) {
    // Shown below the tool's folder; the item keeps the whole path for opening.
    auto* item = new QListWidgetItem(qs(path.lexically_relative(bench_.dir).string()), files);
    item->setData(Qt::UserRole, qs(path.string()));
    files->scrollToItem(item);
}

// appendPlainText() starts its own paragraph, so one trailing '\n' is removed to avoid a blank
// line after each entry.
void CTab4Dlg::append(const std::string& text) {
    QString shown = displayText(text);
    if (shown.endsWith('\n')) shown.chop(1);
    result->appendPlainText(shown);
}

void CTab4Dlg::showCommand(const std::string& label, char command, const tReturnData& ret,
                           const std::string& extra) {
    append(resultText(bench_.texts, label, command, ret.iResult, ret, extra, localTime()));
}

// When the upload ends, each control goes back to what the access level allows. AdjWhiteVoltage is
// only switched off here, and only calibrate() turns it back on. StopUpload is enabled exactly
// while busy, at any level.
void CTab4Dlg::setBusy(bool busy) {
    // While an upload runs the link is the worker's: no other command of the page is sent.
    for (const char* name :
         {"UploadImg", "RED", "IRF", "IRT", "MAG", "SelectAll", "AdjBlackVoltage", "AdjResultCheck",
          "ReadConfig", "RecList", "SetConfig"})
        controls.at(name)->setEnabled(!busy && enabledByLevel_[name]);
    if (busy) controls.at("AdjWhiteVoltage")->setEnabled(false);
    controls.at("StopUpload")->setEnabled(busy);
}

// A check upload forces channels 0 to 2 on, whatever boxes are ticked. The completion callback
// re-queues uploadEnded() on the page's thread with a copy of the outcome. If start() refuses, the
// page stays idle.
void CTab4Dlg::startUpload(bool withCheck) {
    UploadSettings settings;
    for (int i = 0; i < kImageChannels; ++i) settings.channels[i] = channels[i]->isChecked();
    if (withCheck)  // the check needs the three images whatever is checked
        settings.channels[0] = settings.channels[1] = settings.channels[2] = true;
    settings.accessLevel = bench_.accessLevel;
    settings.imageRoot = bench_.dir / "ImageData";
    settings.reopen = reopen;
    settings.checkCalibration = withCheck;
    const bool started =
        upload_->start(bench_.texts, settings, [this, withCheck](const UploadOutcome& o) {
            QMetaObject::invokeMethod(
                this, [this, o, withCheck] { uploadEnded(o, withCheck); }, Qt::QueuedConnection);
        });
    if (started) setBusy(true);
}

// Runs runImageUpload directly under the caller's control, not through upload_. It neither calls
// setBusy() nor shows up in upload_->running(), and it uses the stored level_ and channel copies
// instead of the widgets.
std::function<void(const CTexts&, UploadControl&)> CTab4Dlg::autoUploader() {
    return [this](const CTexts& texts, UploadControl& control) {
        UploadSettings settings;
        for (int i = 0; i < kImageChannels; ++i) settings.channels[i] = channelChoice_[i];
        settings.accessLevel = level_;
        settings.imageRoot = bench_.dir / "ImageData";
        settings.reopen = reopen;
        runImageUpload(bench_.dev, texts, settings, *sink_, control);
    };
}

// Every upload clears the busy state and the progress bar. The calibration report appears only for
// a check upload that completed. Without a calibration result it prints the "too large" text; with
// one, it prints the value and shows success or failure from pass().
void CTab4Dlg::uploadEnded(const UploadOutcome& outcome, bool withCheck) {
    setBusy(false);
    progress->setValue(0);
    if (!withCheck || !outcome.completed) return;
    const CTexts& t = bench_.texts;
    if (!outcome.calibration) {
        append(tab4Text(t, Tab4Text::CheckTooLarge) + "\r\n");
        return;
    }
    append(tab4Text(t, Tab4Text::CalibrationCheck) + "\r\n" +
           tab4Text(t, Tab4Text::CalibrationValue) + " " +
           std::to_string(outcome.calibration->value) + "\r\n");
    messageBox(t.common(3),
               tab4Text(t, outcome.calibration->pass() ? Tab4Text::Success : Tab4Text::Fail),
               Icon::Information);
}

// Runs on the page's thread under a wait cursor. Calibration 2 becomes enabled only after command
// J '0' returns result 0 with status 's'. Running '1' sets first to false, so each white
// calibration needs a fresh, successful black one.
void CTab4Dlg::calibrate(char which) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tReturnData ret{};
    bench_.dev.iCommand_J(which, &ret);
    QApplication::restoreOverrideCursor();
    const bool first = which == '0';
    showCommand(tab4Text(bench_.texts, first ? Tab4Text::Image1Adjust : Tab4Text::Image2Adjust),
                'J', ret);
    // Calibration 2 follows a calibration 1 that the module carried out.
    QAbstractButton* second = button("AdjWhiteVoltage");
    second->setEnabled(first && ret.iResult == 0 && ret.cStatus == 's');
    if (second->isEnabled()) second->setFocus();
}

// Goes on only if V returns 0 with status 's'. The message is shown before C is sent. C's reply is
// displayed but not checked, and a check upload then starts.
void CTab4Dlg::checkCalibration() {
    tReturnData ret{};
    bench_.dev.iCommand_V(&ret);
    showCommand(commandLabel(bench_.texts, 'V'), 'V', ret);
    if (ret.iResult != 0 || ret.cStatus != 's') return;
    messageBox(bench_.texts.common(3), tab4Text(bench_.texts, Tab4Text::UseYellowStandard),
               Icon::Information);
    bench_.dev.iCommand_C(&ret);
    showCommand(commandLabel(bench_.texts, 'C'), 'C', ret);
    startUpload(true);
}

// 'K' reads the configuration and 'P' the recognition list. The list is replaced only when the
// read succeeds, and every name starts checked.
void CTab4Dlg::readDenominationList(char command) {
    tReturnData ret{};
    const DenominationOutcome out = readDenominations(bench_.dev, bench_.texts, command, ret);
    showCommand(tab4Text(bench_.texts, command == 'K' ? Tab4Text::ReadConfig : Tab4Text::RecList),
                command, ret, out.line + "\r\n");
    if (!out.ok) return;
    denominations->clear();
    for (const std::string& name : out.names) {
        auto* item = new QListWidgetItem(qs(name), denominations);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
}

// Sends the checked names in list order. An empty list, or one with nothing checked, sends an
// empty selection.
void CTab4Dlg::writeDenominationList() {
    std::vector<std::string> checked;
    for (int i = 0; i < denominations->count(); ++i)
        if (denominations->item(i)->checkState() == Qt::Checked)
            checked.push_back(denominations->item(i)->text().toStdString());
    tReturnData ret{};
    const DenominationOutcome out = writeDenominations(bench_.dev, bench_.texts, checked, ret);
    showCommand(tab4Text(bench_.texts, Tab4Text::SetConfig), 'W', ret, out.line + "\r\n");
}

// Leaving is refused with a warning while upload_ runs; autoUploader() runs are not counted here.
bool CTab4Dlg::mayLeave() {
    if (!upload_->running()) return true;
    messageBox(bench_.texts.common(3), tab4Text(bench_.texts, Tab4Text::Uploading), Icon::Warning);
    return false;
}

// The destructor calls this, so the upload worker is stopped before the page's members are
// destroyed.
void CTab4Dlg::shutdown() {
    upload_->stop();
}

}  // namespace vr31bench
