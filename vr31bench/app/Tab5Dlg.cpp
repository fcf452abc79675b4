// Page 5's widgets over the firmware transfer: the countdown and update timers, and what the
// worker shows, forwarded to this page's thread.
#include "Tab5Dlg.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QIntValidator>
#include <QMessageBox>

namespace vr31bench {

// Forwards what the transfer worker shows to the page's thread; never touches a widget itself.
class CTab5Dlg::Sink : public ITransferSink {
  public:
    explicit Sink(CTab5Dlg* page) : page_(page) {}
    void showLine(const std::string& line) override {
        // Each callback captures its arguments by value and queues a lambda, so the worker's data
        // outlives the call and only the page's thread touches the widgets; this one appends at
        // the end of the text whatever the cursor position.
        post([line](CTab5Dlg* p) {
            p->result->moveCursor(QTextCursor::End);
            p->result->insertPlainText(displayText(line));
        });
    }
    // The box is opened with open(), not exec(), and deletes itself on close, so showing a message
    // never blocks the page's event loop.
    void showMessage(const std::string& title, const std::string& text, bool error) override {
        post([title, text, error](CTab5Dlg* p) {
            // Not modal for the program: the worker and the timers go on behind it.
            auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information,
                                        qs(title), displayText(text), QMessageBox::Ok, p);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    }
    void progressRange(std::size_t maximum) override {
        // QProgressBar takes int, so a larger size_t is clamped: a maximum of 5,000,000,000
        // becomes 2,147,483,647 instead of wrapping to a wrong or negative value.
        const int top = static_cast<int>(std::min<std::size_t>(maximum, INT32_MAX));
        post([top](CTab5Dlg* p) {
            p->progress->setRange(0, top);
            p->progress->setValue(0);
        });
    }
    void progress(std::size_t value) override {
        const int at = static_cast<int>(std::min<std::size_t>(value, INT32_MAX));
        post([at](CTab5Dlg* p) { p->progress->setValue(at); });
    }
    // Once the module has answered and the download runs, the wait-time countdown no longer
    // applies and must not fire its cancel.
    void downloadBegan() override {
        post([](CTab5Dlg* p) { p->countdownTimer_.stop(); });
    }
    // While updating, no real progress is reported, so the bar is set to 0..100 and the update
    // timer cycles it to show activity.
    void updating(bool on) override {
        post([on](CTab5Dlg* p) {
            if (on) {
                p->progress->setRange(0, 100);
                p->updateTimer_.start();
            } else {
                p->updateTimer_.stop();
            }
        });
    }
    void jobEnded() override {
        post([](CTab5Dlg* p) { p->jobEnded(); });
    }

  private:
    // The page is the context object of a queued call, so the lambda runs later in the page's own
    // event loop rather than on the worker.
    template <typename F>
    void post(F f) {
        QMetaObject::invokeMethod(
            page_, [p = page_, f] { f(p); }, Qt::QueuedConnection);
    }
    CTab5Dlg* page_;
};

CTab5Dlg::CTab5Dlg(CBench& bench, QWidget* parent)
    : QWidget(parent), bench_(bench), sink_(std::make_unique<Sink>(this)) {
    // The transfer must exist before the button handlers below can run, since each of them
    // dereferences transfer_; sink_ is already built by the initializer list.
    setLink({[this] { return bench_.dev.iLinkKind(); },
             [this](int kind, unsigned long baud) { return bench_.dev.iOpenComm(kind, baud); }});

    auto* layout = new QGridLayout(this);
    auto* files = new QGroupBox("File Download", this);
    setCtrlId(files, 1201);
    auto* fileLayout = new QGridLayout(files);
    openFile = new QPushButton("OpenFile", files);
    setCtrlId(openFile, 1202);
    path = new QLineEdit(files);
    setCtrlId(path, 1203);
    download = new QPushButton("DownLoad", files);
    setCtrlId(download, 1204);
    cancel = new QPushButton("Cancle", files);
    setCtrlId(cancel, 1205);
    auto* wait = new QLabel("WaitTime:", files);
    setCtrlId(wait, 1206);
    countdown = new QLineEdit(QString::number(kCountdownStart), files);
    countdown->setReadOnly(true);
    countdown->setMaximumWidth(60);
    setCtrlId(countdown, 1207);
    fileLayout->addWidget(openFile, 0, 0);
    fileLayout->addWidget(path, 0, 1, 1, 4);
    fileLayout->addWidget(download, 1, 0);
    fileLayout->addWidget(cancel, 1, 1);
    fileLayout->addWidget(wait, 1, 2);
    fileLayout->addWidget(countdown, 1, 3);

    auto* logs = new QGroupBox("UploadLog", this);
    setCtrlId(logs, 1208);
    auto* logLayout = new QGridLayout(logs);
    uploadAll = new QPushButton("UploadAllLog", logs);
    setCtrlId(uploadAll, 1209);
    uploadOne = new QPushButton("UploadOneLog", logs);
    setCtrlId(uploadOne, 1210);
    record = new QLineEdit("0", logs);
    // The record number is limited to 0..kMaxRecord at entry; an empty field still fails toUInt in
    // startUpload.
    record->setValidator(
        new QIntValidator(0, static_cast<int>(CFirmwareTransfer::kMaxRecord), record));
    record->setMaximumWidth(120);
    setCtrlId(record, 1211);
    breakUpload = new QPushButton("BreakUpload", logs);
    setCtrlId(breakUpload, 1212);
    logLayout->addWidget(uploadAll, 0, 0);
    logLayout->addWidget(uploadOne, 0, 1);
    logLayout->addWidget(record, 0, 2);
    logLayout->addWidget(breakUpload, 0, 3);

    progress = new QProgressBar(this);
    auto* results = new QGroupBox("Result", this);
    setCtrlId(results, 1213);
    auto* resultLayout = new QGridLayout(results);
    result = new QPlainTextEdit(results);
    result->setReadOnly(true);
    resultLayout->addWidget(result, 0, 0);
    layout->addWidget(files, 0, 0);
    layout->addWidget(logs, 1, 0);
    layout->addWidget(progress, 2, 0);
    layout->addWidget(results, 3, 0);
    layout->setRowStretch(3, 1);

    countdownTimer_.setInterval(1000);
    updateTimer_.setInterval(100);
    connect(&countdownTimer_, &QTimer::timeout, this, [this] { tick(); });
    // At 100 ms per step and wrapping after 100, the bar goes round once about every 10.1 seconds.
    connect(&updateTimer_, &QTimer::timeout, this,
            [this] { progress->setValue((progress->value() + 1) % 101); });
    connect(openFile, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(download, &QPushButton::clicked, this, [this] { startDownload(); });
    releaseTimer_.setInterval(100);
    // A single cancel may come while the worker is not yet in its wait, so it is repeated every
    // 100 ms until the worker no longer waits for the module, then the timer stops itself.
    connect(&releaseTimer_, &QTimer::timeout, this, [this] {
        if (transfer_->waitingForModule())
            transfer_->cancelDownload();
        else
            releaseTimer_.stop();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelDownload(); });
    connect(uploadAll, &QPushButton::clicked, this, [this] { startUpload(true); });
    connect(uploadOne, &QPushButton::clicked, this, [this] { startUpload(false); });
    connect(breakUpload, &QPushButton::clicked, this, [this] { transfer_->breakUpload(); });
    relabel();
}

CTab5Dlg::~CTab5Dlg() {
    transfer_.reset();  // joins the worker while the page it posts to still exists
}

void CTab5Dlg::setLink(LinkControl link) {
    // Replacing the transfer while a job runs is refused; reset() ends the old transfer before a
    // new one is bound to the same sink.
    if (transfer_ && busy()) return;
    transfer_.reset();
    transfer_ = std::make_unique<CFirmwareTransfer>(bench_.dev, std::move(link), *sink_);
}

TransferSettings CTab5Dlg::settings() const {
    TransferSettings s;
    // Only the log folder is set, under the bench directory; every other setting keeps its
    // default.
    s.logFolder = bench_.dir / "LogData";
    return s;
}

void CTab5Dlg::chooseFile() {
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), qs(bench_.dir.string()),
                                                        "(*.s)(*.ais) (*.s *.S *.ais *.AIS)");
    if (!chosen.isEmpty()) path->setText(chosen);
}

// Cancle and BreakUpload are left enabled so a running job can still be ended.
void CTab5Dlg::setJobButtons(bool idle) {
    download->setEnabled(idle);
    uploadAll->setEnabled(idle);
    uploadOne->setEnabled(idle);
}

void CTab5Dlg::startDownload() {
    const std::filesystem::path file = path->text().toStdString();
    // When the transfer refuses the file, the buttons and countdown stay as they were; otherwise
    // the countdown restarts from kCountdownStart.
    if (!transfer_->startDownload(file, bench_.texts, settings())) return;
    setJobButtons(false);
    countdown->setText(QString::number(kCountdownStart));
    countdownTimer_.start();
}

void CTab5Dlg::startUpload(bool all) {
    bool ok = true;
    const unsigned int number = record->text().toUInt(&ok);
    const bool started = all ? transfer_->startLogUpload(bench_.texts, settings())
                             : ok && transfer_->startOneRecord(number, bench_.texts, settings());
    if (started) setJobButtons(false);
}

void CTab5Dlg::tick() {
    // With "1" shown, left becomes 0: the field shows 0, the timer stops and the download is
    // cancelled if the module has still not answered; max() keeps the field from going negative.
    const int left = countdown->text().toInt() - 1;
    countdown->setText(QString::number(std::max(left, 0)));
    if (left > 0) return;
    countdownTimer_.stop();
    if (transfer_->waitingForModule()) cancelDownload();
}

void CTab5Dlg::cancelDownload() {
    transfer_->cancelDownload();
    // If the worker is still waiting after the first cancel, releaseTimer_ keeps repeating it.
    if (transfer_->waitingForModule()) releaseTimer_.start();
}

void CTab5Dlg::jobEnded() {
    countdownTimer_.stop();
    releaseTimer_.stop();
    updateTimer_.stop();
    // The buttons come back only when the transfer reports no running job.
    if (!busy()) setJobButtons(true);
}

void CTab5Dlg::stopWork(std::chrono::milliseconds bound) {
    countdownTimer_.stop();
    transfer_->stop(bound);
}

bool CTab5Dlg::mayLeave() {
    const CFirmwareTransfer::Job job = transfer_->running();
    if (job == CFirmwareTransfer::Job::None) return true;
    const CTexts& t = bench_.texts;
    // Title from the common texts; the text is Tab5 entry 17 for a download and 16 for a log
    // upload.
    message(this, t.common(3),
            t.at(CTexts::Tab5, job == CFirmwareTransfer::Job::Download ? 17 : 16), Icon::Warning);
    return false;
}

}  // namespace vr31bench
