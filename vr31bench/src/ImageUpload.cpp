// The image upload sequence and its worker.
#include "vr31bench/ImageUpload.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "vr31bench/ImageFiles.h"
#include "vr31bench/ResultText.h"
#include "vr31bench/Tab4Texts.h"

namespace vr31bench {
namespace {

using Clock = std::chrono::steady_clock;

// "1.234s" of a duration.
std::string seconds(Clock::duration d) {
    // 1234 ms gives "1.234s" and 5 ms gives "0.005s".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// A command counts as carried out only when the call succeeded and the module answered with status
// 's'.
bool executed(const tReturnData& ret) {
    return ret.iResult == 0 && ret.cStatus == 's';
}

// Holds the state of one upload run and is used once. The order is prepare, raise the rate, fetch
// the chosen channels, lower the rate, then the optional calibration check; each step adds to
// out_.
class Upload {
  public:
    Upload(OVR31Dev& dev, const CTexts& texts, const UploadSettings& settings,
           IImageUploadSink& sink, UploadControl& control)
        : dev_(dev), texts_(texts), settings_(settings), sink_(sink), control_(control) {}

    // Once prepare succeeds, the rate is always lowered again, whatever became of the channels.
    // The calibration check runs only after every chosen channel was fetched.
    UploadOutcome run() {
        if (!prepare()) return out_;
        raiseRate();
        const auto start = Clock::now();
        bool ok = true;
        // Channels run in index order, and the first one that fails ends the loop, skipping the
        // rest.
        for (int channel = 0; channel < kImageChannels && ok; ++channel)
            if (settings_.channels[channel]) ok = fetchChannel(channel);
        if (ok) {
            out_.completed = true;
            sink_.showText(text(Tab4Text::AllComplete) + text(Tab4Text::TotalTime) +
                           seconds(Clock::now() - start) + "\r\n");
        }
        sink_.showProgress(0);
        // Assigning an empty vector gives up the reserved memory, not just the contents.
        buffer_ = {};
        lowerRate();
        if (out_.completed && settings_.checkCalibration)
            out_.calibration = checkCalibrationFolder(out_.folder, settings_.accessLevel, out_.cis);
        return out_;
    }

  private:
    const std::string& text(Tab4Text which) const { return tab4Text(texts_, which); }

    void show(const std::string& label, char command, const tReturnData& ret,
              const std::string& extra = {}) {
        sink_.showText(resultText(texts_, label, command, ret.iResult, ret, extra, localTime()));
    }

    // Sensor parameters, buffer and folder.
    bool prepare() {
        // Command 6 fills out_.cis, which decides the buffer size. The size is checked against
        // kMaxImageBuffer before anything is reserved or created. started is set only once the
        // folder exists.
        tReturnData ret{};
        dev_.iCommand_6(&ret, &out_.cis);
        if (ret.iResult != 0) {
            show(text(Tab4Text::SensorParameters), '6', ret);
            return false;
        }
        bufferBytes_ = uploadBufferBytes(out_.cis);
        if (bufferBytes_ > kMaxImageBuffer) {
            sink_.showMessage(texts_.common(2), text(Tab4Text::SensorOutOfRange));
            return false;
        }
        const auto folder = settings_.imageRoot / uploadFolderName(localTime(settings_.clock()));
        std::error_code ec;
        // The error of create_directories is ignored on purpose; only the is_directory test below
        // decides.
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec)) {
            sink_.showMessage(texts_.common(2), texts_.common(8));
            return false;
        }
        out_.folder = folder;
        out_.started = true;
        sink_.fileSaved(folder);
        buffer_.reserve(bufferBytes_);
        return true;
    }

    void raiseRate() {
        sink_.showText(text(Tab4Text::UploadImage) + ">>>\r\n");
        tReturnData ret{};
        dev_.iCommand_s('1', &ret);
        show(text(Tab4Text::BaudUp), 's', ret);
        // A module that stayed at its rate keeps the link where it is: reopening at 115200
        // would lose it.
        if (executed(ret)) {
            out_.baudRaised = true;
            // The port follows the module to the fast rate only after the module confirms the
            // switch.
            settings_.reopen(kUploadBaud);
        } else {
            sink_.showText(text(Tab4Text::StayedSlow) + "\r\n");
        }
        sink_.showProgress(0);
    }

    void lowerRate() {
        tReturnData ret{};
        dev_.iCommand_s('0', &ret);
        show(text(Tab4Text::BaudDown), 's', ret);
        if (executed(ret)) {
            // baudRestored is also set when the rate was never raised, because the link is then
            // already at the normal rate.
            if (out_.baudRaised) settings_.reopen(kNormalBaud);
            out_.baudRestored = true;
            return;
        }
        if (!out_.baudRaised) return;
        // The module may have switched although its answer was lost (the late reply of a
        // released image exchange can run into it): ask once more at the slow rate, and go back
        // to the fast one only when the module is not there either.
        settings_.reopen(kNormalBaud);
        dev_.iCommand_s('0', &ret);
        show(text(Tab4Text::BaudDown), 's', ret);
        if (executed(ret))
            out_.baudRestored = true;
        else
            settings_.reopen(kUploadBaud);
    }

    // Overall percent across the chosen channels: each chosen channel before this one counts as
    // 100. With channels 0, 2 and 3 chosen and channel 2 half done, (100 + 50) / 3 = 50. Setting
    // expected to at least 1 avoids a division by zero for a zero-sized channel.
    int progress(int channel, std::size_t got) const {
        int checked = 0, before = 0;
        for (int c = 0; c < kImageChannels; ++c) {
            if (!settings_.channels[c]) continue;
            ++checked;
            if (c < channel) ++before;
        }
        const std::size_t expected = std::max<std::size_t>(1, channelBytes(channel, out_.cis));
        const std::size_t part = std::min<std::size_t>(100, got * 100 / expected);
        return static_cast<int>((before * 100 + static_cast<int>(part)) / std::max(1, checked));
    }

    // Fetches one channel and saves it; false ends the upload.
    bool fetchChannel(int channel) {
        const auto start = Clock::now();
        buffer_.clear();
        tReturnData last{};
        // Marking the loop lets UploadControl::stop release an exchange only while blocks are
        // being fetched.
        control_.setFetching(true);
        for (unsigned block = 0; !control_.stopping(); ++block) {
            // The block number is sent as its low byte, so block 256 goes out as 0 again.
            dev_.iCommand_5(static_cast<char>('0' + channel),
                            static_cast<unsigned char>(block & 0xFF), &last);
            // A call error, a reply with no data, or any status other than 's' ends the block
            // loop; which of these it was is sorted out after the loop.
            if (last.iResult != 0 || last.uiDataLen == 0 || last.cStatus != 's') break;
            // The length is capped at the reply's own data array, so a larger uiDataLen cannot
            // read past it.
            const std::size_t length = std::min<std::size_t>(last.uiDataLen, sizeof last.ucData);
            const std::size_t room = bufferBytes_ - buffer_.size();
            buffer_.insert(buffer_.end(), last.ucData, last.ucData + std::min(length, room));
            if (length > room) {
                // The rest of the channel would be cut as well: what fits is kept.
                sink_.showText(text(Tab4Text::BufferNotEnough) + "\r\n");
                break;
            }
            sink_.showProgress(progress(channel, buffer_.size()));
        }
        control_.setFetching(false);
        // A stop request outranks every other outcome: nothing is saved for this channel and the
        // upload ends.
        if (control_.stopping()) {
            out_.stopped = true;
            sink_.showText(text(Tab4Text::UploadStopped) + "\r\n");
            return false;
        }
        show(text(Tab4Text::Channel) + " " + kChannelNames[channel], '5', last,
             text(Tab4Text::ChannelTime) + " " + seconds(Clock::now() - start) + "\r\n");
        // Only a call error or status 'e' is a failure; another status or an empty reply ends the
        // channel normally.
        if (last.iResult != 0 || last.cStatus == 'e') {
            sink_.showMessage(texts_.common(2), text(Tab4Text::UploadBreak));
            return false;
        }
        // Files are written even from a cut buffer. A write failure is reported but does not end
        // the upload.
        const ChannelFiles files =
            writeChannelFiles(out_.folder, channel, buffer_, out_.cis, settings_.accessLevel);
        for (const auto& file : files.files) sink_.fileSaved(file);
        if (!files.ok) sink_.showMessage(texts_.common(2), text(Tab4Text::CreateFileFail));
        if (files.picture)
            sink_.showPicture(
                *files.picture, channel,
                channel == kMagChannel ? magCurves(buffer_, out_.cis) : std::vector<MagCurve>{});
        return true;
    }

    OVR31Dev& dev_;
    const CTexts& texts_;
    const UploadSettings& settings_;
    IImageUploadSink& sink_;
    UploadControl& control_;
    UploadOutcome out_;
    // Capacity fixed by prepare; blocks beyond it are cut.
    std::size_t bufferBytes_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

// Only the first request of a run records its time. An exchange is released only while blocks are
// being fetched, and only once kReleaseAfter has passed since that first request, so repeated
// calls such as CImageUpload::stop's rounds release it later.
void UploadControl::stop(OVR31Dev& dev) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!stop_.exchange(true)) askedAt_ = now;
    // A block exchange is given a moment to end by itself: a released one leaves the module's
    // late reply on the line, where it can run into the rate switch that follows.
    if (fetching_ && now - askedAt_ >= kReleaseAfter) dev.iStopWait();
}

void UploadControl::setFetching(bool on) {
    std::lock_guard lock(mutex_);  // waits for a release in progress to let go
    fetching_ = on;
}

// Runs the whole upload on the calling thread and returns when it ends.
UploadOutcome runImageUpload(OVR31Dev& dev, const CTexts& texts, const UploadSettings& settings,
                             IImageUploadSink& sink, UploadControl& control) {
    return Upload(dev, texts, settings, sink, control).run();
}

CImageUpload::CImageUpload(OVR31Dev& dev, IImageUploadSink& sink) : dev_(dev), sink_(sink) {}

CImageUpload::~CImageUpload() {
    // Waits up to 15 seconds for the worker to stop, and then joins it in any case.
    stop(std::chrono::seconds(15));
    if (worker_.joinable()) worker_.join();  // a stuck exchange ends with its own time-out
}

bool CImageUpload::running() const {
    std::lock_guard lock(mutex_);
    return !finished_;
}

// finished_ is flipped under the lock, so of two concurrent calls only one starts. texts and
// settings are copied into the worker, so the caller's objects need not outlive it. finished runs
// on the worker before finished_ is set, so running() is still true inside it and start called
// from there returns false.
bool CImageUpload::start(const CTexts& texts, const UploadSettings& settings, Finished finished) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) return false;
        finished_ = false;
    }
    if (worker_.joinable()) worker_.join();
    control_.reset();
    worker_ = std::thread([this, texts, settings, finished = std::move(finished)] {
        UploadOutcome outcome;
        try {
            outcome = runImageUpload(dev_, texts, settings, sink_, control_);
        } catch (const std::exception& e) {
            // After an exception the callback still gets a default outcome.
            sink_.showText(std::string(e.what()) + "\r\n");
        }
        if (finished) finished(outcome);
        std::lock_guard lock(mutex_);
        finished_ = true;
        ended_.notify_all();
    });
    return true;
}

// Makes at least one round even when bound is zero; each round asks for the stop and waits up to
// 20 ms. The worker is joined only if it finished, and the result tells whether it did.
bool CImageUpload::stop(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::unique_lock lock(mutex_);
    for (bool first = true; !finished_ && (first || Clock::now() < deadline); first = false) {
        lock.unlock();
        control_.stop(dev_);  // an exchange that begins after it is released by the next round
        lock.lock();
        ended_.wait_for(lock, std::chrono::milliseconds(20), [this] { return finished_; });
    }
    const bool done = finished_;
    lock.unlock();
    if (done && worker_.joinable()) worker_.join();
    return done;
}

}  // namespace vr31bench
