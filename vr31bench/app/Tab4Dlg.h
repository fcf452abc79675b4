// Page 4 (dialog 140, "Recognise"): image upload by channel with progress and stop, the saved
// files and the last picture, the two calibrations and the calibration check, and the
// denominations the module accepts. The page only shows: the sequences are the logic classes';
// the upload's worker posts what it shows to this page's thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "Bench.h"
#include "BenchPage.h"
#include "vr31bench/ImageUpload.h"

namespace vr31bench {

// The picture box: a channel's bitmap, or the MAG curves drawn as in the .svg beside them.
class CPictureView : public QWidget {
  public:
    explicit CPictureView(QWidget* parent);
    void showBitmap(const QString& file);
    void showCurves(std::vector<MagCurve> curves);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap bitmap_;
    std::vector<MagCurve> curves_;
};

class CTab4Dlg : public QWidget, public IBenchPage {
  public:
    CTab4Dlg(CBench& bench, QWidget* parent);
    ~CTab4Dlg() override;

    void relabel();
    void applyAccess(int level);
    // The leave-page guard: refused (with the "Uploading" message) while an upload runs; the
    // upload is ended with its Stop button.
    bool mayLeave() override;
    QWidget* firstControl() override { return result; }
    // On close: stops the upload and joins its worker.
    void shutdown() override;
    bool uploading() const { return upload_->running(); }
    // The upload a trade runs after each note ("AutoUpLoad"), on its own worker: the channels
    // checked here at that moment, what it shows in this page.
    std::function<void(const CTexts&, UploadControl&)> autoUploader();

    std::map<std::string, QWidget*> controls;  // by English name (see kPage4Controls)
    QCheckBox* channels[4] = {};
    QProgressBar* progress = nullptr;
    QPlainTextEdit* result = nullptr;
    QListWidget* files = nullptr;
    QListWidget* denominations = nullptr;
    CPictureView* picture = nullptr;
    // Reopens the link at a rate for the upload's baud switch (the tool: iOpenComm with kind 0).
    std::function<int(unsigned long)> reopen;
    // Message boxes (tests answer them).
    std::function<void(const std::string& title, const std::string& text, Icon icon)> messageBox;

  private:
    class Sink;
    QAbstractButton* button(const char* name) {
        return static_cast<QAbstractButton*>(controls.at(name));
    }
    void append(const std::string& text);
    void listFile(const std::filesystem::path& path);
    void showCommand(const std::string& label, char command, const tReturnData& ret,
                     const std::string& extra = {});
    void startUpload(bool checkCalibration);
    void uploadEnded(const UploadOutcome& outcome, bool checkCalibration);
    void setBusy(bool busy);
    void calibrate(char which);
    void checkCalibration();
    void readDenominationList(char command);
    void writeDenominationList();

    CBench& bench_;
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<CImageUpload> upload_;
    std::map<std::string, bool> enabledByLevel_;  // what the access level enables
    // What a trade's worker reads of the page: the channel choice and the access level.
    std::array<std::atomic<bool>, kImageChannels> channelChoice_{};
    std::atomic<int> level_{2};
};

}  // namespace vr31bench
