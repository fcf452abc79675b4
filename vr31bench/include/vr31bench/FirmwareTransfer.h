// Page 5's jobs: downloading a main-board program (S-records or a boot image) into the module,
// and uploading the module's log, all records into a dated file in LogData or one record shown.
// One job at a time runs on a worker thread that never touches a widget: what it shows goes to
// an ITransferSink, which the window forwards to its own thread. The user-interface thread only
// starts jobs, clears their flags (cancel, countdown, break) and stops them when the page is left.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "vr31bench/FirmwareFile.h"
#include "vr31bench/Texts.h"
#include "vr31bench/WorkerEnd.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// Receives what a job shows. Called on the worker thread.
class ITransferSink {
  public:
    virtual ~ITransferSink() = default;
    // A line for the result box, already "hh:mm:ss<TAB>text<CR><LF>".
    virtual void showLine(const std::string& line) = 0;
    // A message box: `error` picks the error icon.
    virtual void showMessage(const std::string& title, const std::string& text, bool error) = 0;
    virtual void progressRange(std::size_t maximum) = 0;
    virtual void progress(std::size_t value) = 0;
    // The module began to take the download: the countdown stops.
    virtual void downloadBegan() = 0;
    // The module is updating itself (true) or has finished or failed (false).
    virtual void updating(bool on) = 0;
    virtual void jobEnded() = 0;
};

// How a job reaches the link beyond the commands: the kind it is (1 serial, 2 USB) and reopening
// it (kind 0 as configured, 1 serial) at a rate. The tool opens from Setting.ini; tests name the
// simulator's port.
struct LinkControl {
    std::function<int()> kind;
    std::function<int(int kind, unsigned long baud)> reopen;
};

struct TransferSettings {
    std::filesystem::path logFolder;  // the tool's LogData folder
    // The local time for result lines and log file names.
    std::function<std::tm()> clock = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
};

class CFirmwareTransfer {
  public:
    enum class Job { None, Download, LogAll, LogOne };
    // Largest record number the three-byte request can carry.
    static constexpr unsigned int kMaxRecord = 0xFFFFFF;

    CFirmwareTransfer(OVR31Dev& dev, LinkControl link, ITransferSink& sink);
    ~CFirmwareTransfer();  // stops and joins a running job
    CFirmwareTransfer(const CFirmwareTransfer&) = delete;
    CFirmwareTransfer& operator=(const CFirmwareTransfer&) = delete;

    // Starts the download of `file`; its kind comes from the name (".s" 1, ".ais" 2). A wrong
    // name, a busy page or a USB link are refused here and false is returned (the refusal goes
    // to the sink); a malformed file is refused by the worker before anything is sent.
    bool startDownload(const std::filesystem::path& file, const CTexts& texts,
                       const TransferSettings& settings);
    bool startLogUpload(const CTexts& texts, const TransferSettings& settings);
    bool startOneRecord(unsigned int record, const CTexts& texts, const TransferSettings& settings);

    // "Cancle": clears the download kind; the worker stops at its next check. A download the
    // module has not begun to take is released from its wait; a wait that began just after the
    // release is released by calling again (the page repeats it while waitingForModule()).
    void cancelDownload();
    // "BreakUpload": clears the log-upload flag.
    void breakUpload() { logRunning_ = false; }
    // Leaving the page: clears every flag and releases waiting exchanges until the worker ended
    // or `bound` passed; joins it when it ended. Returns whether it ended.
    bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));

    Job running() const { return job_; }
    // A download runs but the module has not begun to take it (the countdown's phase).
    bool waitingForModule() const { return job_ == Job::Download && !begun_; }
    int downloadKind() const { return kind_; }

  private:
    bool begin(Job job);
    void launch(std::function<void()> work);
    void line(const std::string& text);
    const std::string& text(int index) const { return texts_.at(CTexts::Tab5, index); }

    void download(std::filesystem::path file, int kind);
    bool sendPlan(const DownloadPlan& plan, int kind);
    void finishUpdate();
    void uploadAll();
    void uploadOne(unsigned int record);
    bool switchFast();
    void switchBack();
    std::string refusalText(const FirmwareRead& read) const;
    std::string failureText(int result, const tReturnData& ret) const;

    OVR31Dev& dev_;
    LinkControl link_;
    ITransferSink& sink_;
    CTexts texts_;
    TransferSettings settings_;
    std::atomic<Job> job_{Job::None};
    std::atomic<int> kind_{0};        // download kind; cleared to cancel
    std::atomic<bool> begun_{false};  // the module took the start of the download
    std::atomic<bool> logRunning_{false};
    std::thread worker_;
    CWorkerEnd end_;
};

// The page's fault text of a refused firmware file: g_strTab5 index.
int faultTextIndex(FirmwareFault fault);
// The log file's name for the local time `now`: "VR-31LOG y-m-d-h-min.txt".
std::string logFileName(const std::tm& now);

}  // namespace vr31bench
