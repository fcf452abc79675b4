// The image upload of page 4: read the sensor parameters ('6'), create the dated folder under
// ImageData, raise the module and the link to 115200 baud ('s' '1'), fetch every checked channel
// block by block ('5'), write its files, and lower the rate again ('s' '0') in every case that
// raised it. Optionally followed by the calibration check of the uploaded RED, IRF and IRT.
// runImageUpload is the sequence itself, for any thread; CImageUpload runs it on a worker of its
// own that reports only through an IImageUploadSink and can be stopped within a bounded time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vr31bench/CalibrationCheck.h"
#include "vr31bench/ImageFiles.h"
#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// Receives what an upload shows. Called on the thread that runs the upload.
class IImageUploadSink {
  public:
    virtual ~IImageUploadSink() = default;
    // Text for the result box, appended (lines end with CR LF).
    virtual void showText(const std::string& text) = 0;
    virtual void showProgress(int percent) = 0;
    // The upload folder, then every file written, for the list of saved files.
    virtual void fileSaved(const std::filesystem::path& path) = 0;
    // A channel's picture for the page's picture box: a .bmp, or the MAG curves' .svg with the
    // curves themselves (empty for the other channels).
    virtual void showPicture(const std::filesystem::path& picture, int channel,
                             const std::vector<MagCurve>& curves) = 0;
    // A warning message box.
    virtual void showMessage(const std::string& title, const std::string& text) = 0;
};

struct UploadSettings {
    std::array<bool, 4> channels{};  // RED, IRF, IRT, MAG
    int accessLevel = 2;
    std::filesystem::path imageRoot;  // the tool's ImageData folder
    // Reopens the link at a rate (the tool: iOpenComm with kind 0 and the rate).
    std::function<int(unsigned long baud)> reopen;
    // The time that names the dated folder.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
    bool checkCalibration = false;  // evaluate RED, IRF and IRT after the upload
};

struct UploadOutcome {
    bool started = false;    // the sensor parameters were read and the folder made
    bool completed = false;  // every checked channel was fetched and saved
    bool stopped = false;    // stop was asked for
    bool baudRaised = false;
    bool baudRestored = false;
    tCISPara cis{};
    std::filesystem::path folder;
    // The calibration check's verdict; nothing when it was not asked for, the upload did not
    // complete, or the images could not be read or were too large.
    std::optional<CalibrationVerdict> calibration;
};

inline constexpr unsigned long kUploadBaud = 115200;
inline constexpr unsigned long kNormalBaud = 19200;

// Shared between the thread that runs an upload and the one that may stop it.
class UploadControl {
  public:
    // Asks the upload to stop. Called again while the upload goes on, it releases an image
    // exchange still waiting half a second after the first request; never the rate switches.
    void stop(OVR31Dev& dev);
    static constexpr std::chrono::milliseconds kReleaseAfter{500};
    bool stopping() const { return stop_; }
    void reset() { stop_ = false; }
    // The upload marks the stretch in which its exchanges may be released.
    void setFetching(bool on);

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool fetching_ = false;                          // guarded by mutex_
    std::chrono::steady_clock::time_point askedAt_;  // guarded by mutex_
};

// The sequence. A stop is seen between blocks: the fetching ends without saving the channel,
// and the rate is lowered again as after a failure.
UploadOutcome runImageUpload(OVR31Dev& dev, const CTexts& texts, const UploadSettings& settings,
                             IImageUploadSink& sink, UploadControl& control);

class CImageUpload {
  public:
    using Finished = std::function<void(const UploadOutcome&)>;

    CImageUpload(OVR31Dev& dev, IImageUploadSink& sink);
    ~CImageUpload();  // stops and joins a running upload
    CImageUpload(const CImageUpload&) = delete;
    CImageUpload& operator=(const CImageUpload&) = delete;

    // Starts the upload on the worker; `finished` is called on the worker at its end. False when
    // one still runs.
    bool start(const CTexts& texts, const UploadSettings& settings, Finished finished);
    // Asks the upload to stop and releases a waiting exchange with iStopWait (not while the rate
    // is being lowered again) until the worker has ended or `bound` has passed (at least once:
    // a bound of 0 only asks); joins it when it ended. Returns whether it ended.
    bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
    bool running() const;

  private:
    OVR31Dev& dev_;
    IImageUploadSink& sink_;
    UploadControl control_;
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;  // guarded by mutex_
    bool finished_ = true;           // guarded by mutex_
};

}  // namespace vr31bench
