// Page 5's download and log upload, step by step as the tool's rules say; a malformed file is
// refused before the module is touched, and a USB link never starts a download.
#include "vr31bench/FirmwareTransfer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vr31bench {
namespace {

constexpr unsigned long kFastBaud = 115200;
constexpr unsigned long kSlowBaud = 19200;
// This is the link kind for which startDownload refuses to start.
constexpr int kLinkUsb = 2;
// Indexes of the page's texts beyond the numbered messages.
constexpr int kUsbRefused = 20, kLineLabel = 21, kOffsetLabel = 22, kFirstFault = 23,
              kLogFileLabel = 43;

// Formats into a 128-byte buffer; snprintf cuts longer results short.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// A record whose first four data bytes are all 0xFF ends the log upload. A reply with fewer than
// four bytes never does.
bool allFf(const tReturnData& ret) {
    return ret.uiDataLen >= 4 && ret.ucData[0] == 0xFF && ret.ucData[1] == 0xFF &&
           ret.ucData[2] == 0xFF && ret.ucData[3] == 0xFF;
}

// Writes two uppercase hex digits per byte, for at most the size of ucData, whatever uiDataLen
// says.
std::string hexOf(const tReturnData& ret) {
    static const char kDigits[] = "0123456789ABCDEF";
    const unsigned char* data = ret.ucData;
    const std::size_t count = std::min<std::size_t>(ret.uiDataLen, sizeof ret.ucData);
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

}  // namespace

int faultTextIndex(FirmwareFault fault) {
    // Faults without a text of their own share text 4. The rest follow kFirstFault in enum order:
    // Empty gives 23, and a fault one place after Empty gives 24.
    if (fault == FirmwareFault::None || fault == FirmwareFault::Unreadable) return 4;
    return kFirstFault + static_cast<int>(fault) - static_cast<int>(FirmwareFault::Empty);
}

std::string logFileName(const std::tm& now) {
    // Year and month are converted from std::tm's offsets into calendar numbers. No field is
    // zero-padded.
    return format("VR-31LOG %d-%d-%d-%d-%d.txt", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                  now.tm_hour, now.tm_min);
}

CFirmwareTransfer::CFirmwareTransfer(OVR31Dev& dev, LinkControl link, ITransferSink& sink)
    : dev_(dev), link_(std::move(link)), sink_(sink) {}

CFirmwareTransfer::~CFirmwareTransfer() {
    // Stops any job, waiting up to 15 seconds, then joins the worker even if the bound ran out.
    stop(std::chrono::seconds(15));
    if (worker_.joinable()) worker_.join();  // a stuck exchange ends with its own time-out
}

void CFirmwareTransfer::line(const std::string& text) {
    // Each line is stamped with the clock from the current job's settings, as HH:MM:SS followed by
    // a tab, and is closed with CRLF.
    const std::tm now = settings_.clock();
    sink_.showLine(format("%.2d:%.2d:%.2d\t", now.tm_hour, now.tm_min, now.tm_sec) + text + "\r\n");
}

bool CFirmwareTransfer::begin(Job job) {
    // end_ tells whether the last job has wound down. A finished worker is joined here before
    // worker_ is reused.
    if (!end_.ended()) return false;  // a job runs, or a stopped one still winds down
    if (worker_.joinable()) worker_.join();
    job_ = job;
    return true;
}

void CFirmwareTransfer::launch(std::function<void()> work) {
    // end_ is marked busy before the thread exists, so begin refuses a second job at once.
    end_.begin();
    worker_ = std::thread([this, work = std::move(work)] {
        // A job never ends the program: what went wrong is shown, if even that can be done.
        try {
            work();
        } catch (const std::exception& e) {
            try {
                line(e.what());
            } catch (...) {
            }
        } catch (...) {
        }
        // The shared flags are cleared after every job, however it ended, so the next job starts
        // from idle values.
        kind_ = 0;
        logRunning_ = false;
        job_ = Job::None;
        end_.end();  // before the sink hears it, so that a new job can start from there
        sink_.jobEnded();
    });
}

bool CFirmwareTransfer::startDownload(const std::filesystem::path& file, const CTexts& texts,
                                      const TransferSettings& settings) {
    const int kind = downloadKindOf(file);
    // Files with unknown endings are refused with a notice before any job begins.
    if (kind == 0) {
        sink_.showMessage(texts.common(3), texts.at(CTexts::Tab5, 0), false);
        return false;
    }
    // A download is never started over USB; only the log uploads run on it.
    if (link_.kind() == kLinkUsb) {
        sink_.showMessage(texts.common(4), texts.at(CTexts::Tab5, kUsbRefused), true);
        return false;
    }
    if (!begin(Job::Download)) return false;
    texts_ = texts;
    settings_ = settings;
    begun_ = false;
    // kind_ doubles as the cancel signal. cancelDownload and stop set it to 0, and the worker
    // compares it with its own kind at each checkpoint.
    kind_ = kind;
    launch([this, file, kind] { download(file, kind); });
    return true;
}

bool CFirmwareTransfer::startLogUpload(const CTexts& texts, const TransferSettings& settings) {
    if (!begin(Job::LogAll)) return false;
    texts_ = texts;
    settings_ = settings;
    logRunning_ = true;
    launch([this] { uploadAll(); });
    return true;
}

bool CFirmwareTransfer::startOneRecord(unsigned int record, const CTexts& texts,
                                       const TransferSettings& settings) {
    if (record > kMaxRecord || !begin(Job::LogOne)) return false;
    texts_ = texts;
    settings_ = settings;
    launch([this, record] { uploadOne(record); });
    return true;
}

// Once the module has begun, iStopWait is no longer used; instead, the worker notices kind_ after
// the current block.
void CFirmwareTransfer::cancelDownload() {
    kind_ = 0;
    if (job_ == Job::Download && !begun_) dev_.iStopWait();  // waiting for the module to begin
}

bool CFirmwareTransfer::stop(std::chrono::milliseconds bound) {
    kind_ = 0;
    logRunning_ = false;
    // end_.waitEnded receives iStopWait to release a blocked exchange. The worker is joined only
    // when it ended within the bound.
    const bool done = end_.waitEnded(bound, [this] { dev_.iStopWait(); });
    if (done && worker_.joinable()) worker_.join();
    return done;
}

// ---- Download ------------------------------------------------------------------------------

std::string CFirmwareTransfer::refusalText(const FirmwareRead& read) const {
    // A BadMagic file gets text 0 as its heading and every other fault gets text 4. An unreadable
    // file gets that heading alone.
    std::string out = text(read.fault == FirmwareFault::BadMagic ? 0 : 4);
    if (read.fault == FirmwareFault::Unreadable) return out;
    out += "\r\n";
    // When the reader gave a line number, it is shown in place of the offset. An offset of 0 is
    // not shown.
    if (read.line > 0) out += text(kLineLabel) + format(" %zu: ", read.line);
    if (read.line == 0 && read.offset > 0)
        out += text(kOffsetLabel) + format(" %zu: ", read.offset);
    return out + text(faultTextIndex(read.fault));
}

void CFirmwareTransfer::download(std::filesystem::path file, int kind) {
    // The whole file is checked before the module hears anything.
    const FirmwareRead read = readFirmwareFile(file, kind);
    if (!read.plan) {
        const std::string why = refusalText(read);
        line(why);
        // BadMagic is shown with common text 3 and the last flag false. Every other refusal is
        // shown with common text 4 and true, as in startDownload's two refusals.
        sink_.showMessage(texts_.common(read.fault == FirmwareFault::BadMagic ? 3 : 4), why,
                          read.fault != FirmwareFault::BadMagic);
        return;
    }
    if (kind_ != kind) {  // cancelled while the file was read
        line(text(6));
        return;
    }
    line(text(1) + "\r\n" + text(2));
    tReturnData ret{};
    // The result is ignored, and the link is reopened at the fast rate whatever the answer.
    dev_.iCommand_R(&ret);  // unanswered when the module already waits in its boot loader
    if (link_.reopen(1, kFastBaud) != 0) {
        line(text(3));
        sink_.showMessage(texts_.common(4), text(3), true);
    } else {
        sink_.progressRange(read.plan->fileSize);
        if (sendPlan(*read.plan, kind)) finishUpdate();
    }
    // The link always returns to the slow rate, whether the download succeeded, failed or was
    // cancelled.
    link_.reopen(1, kSlowBaud);
}

bool CFirmwareTransfer::sendPlan(const DownloadPlan& plan, int kind) {
    tReturnData ret{};
    if (kind_ != kind) {
        line(text(6));
        return false;
    }
    const auto& start = plan.start;
    // The start packet carries the file length. The cancel is checked both before and after this
    // exchange, because it may wait for the module's answer.
    const int started = dev_.iCommand_d(0, start.empty() ? nullptr : start.data(),
                                        static_cast<unsigned int>(start.size()), &ret);
    if (kind_ != kind) {
        line(text(6));
        return false;
    }
    if (started != 0 || ret.cStatus != 's') {
        line(text(18));
        return false;
    }
    // From here on, cancelDownload no longer calls iStopWait, and a cancel is seen between blocks.
    begun_ = true;
    sink_.downloadBegan();
    line(text(5));
    for (const DownloadBlock& block : plan.blocks) {
        const int result = dev_.iCommand_d(1, block.bytes.data(),
                                           static_cast<unsigned int>(block.bytes.size()), &ret);
        if (result != 0 || ret.cStatus != 's') {
            line(text(18));
            return false;
        }
        // Progress is the file offset after the block, measured against the range that was set to
        // the file size.
        sink_.progress(block.fileEnd);
        if (kind_ != kind) {
            line(text(6) + "\r\n" + text(9));
            return false;
        }
    }
    return true;
}

void CFirmwareTransfer::finishUpdate() {
    line(text(7));
    sink_.updating(true);
    tReturnData ret{};
    // The closing exchange is bracketed by updating(true) and updating(false), so the sink can
    // show the wait.
    const int result = dev_.iCommand_d(2, nullptr, 0, &ret);
    sink_.updating(false);
    if (result == 0 && ret.cStatus == 's') {
        line(text(8));
        sink_.showMessage(texts_.common(3), text(8), false);
    } else {
        line(text(19));
    }
}

// ---- Log upload ----------------------------------------------------------------------------

std::string CFirmwareTransfer::failureText(int result, const tReturnData& ret) const {
    // A failed call gives common text 0. A returned error gives the line for its status and error
    // code.
    if (result != 0) return texts_.common(0);
    return texts_.errorLine(ret.cStatus, ret.uiErrorCode);
}

bool CFirmwareTransfer::switchFast() {
    tReturnData ret{};
    // The module is asked to switch first. Only on its 's' answer is the link reopened at the fast
    // rate.
    if (dev_.iCommand_s('1', &ret) != 0 || ret.cStatus != 's') {
        line(text(3));
        return false;
    }
    if (link_.reopen(0, kFastBaud) != 0) {
        line(text(3));
        return false;
    }
    return true;
}

// Both steps run unconditionally and their results are ignored, so the slow rate is restored
// whether or not switchFast got through.
void CFirmwareTransfer::switchBack() {
    tReturnData ret{};
    dev_.iCommand_s('0', &ret);
    link_.reopen(0, kSlowBaud);
}

void CFirmwareTransfer::uploadAll() {
    // The file first: when it cannot be made the module is left alone.
    std::error_code ec;
    std::filesystem::create_directories(settings_.logFolder, ec);
    const std::string base = logFileName(settings_.clock());
    std::filesystem::path path = settings_.logFolder / base;
    // An existing name gets a suffix: first "-2", then "-3", and so on up to "-99". substr drops
    // the 4-character ".txt" before the suffix is added.
    for (int n = 2; std::filesystem::exists(path, ec) && n < 100; ++n)
        path = settings_.logFolder / (base.substr(0, base.size() - 4) + format("-%d.txt", n));
    std::ofstream out;
    // If even the last candidate exists, nothing is opened and the upload ends with text 10.
    if (!std::filesystem::exists(path, ec)) out.open(path, std::ios::binary);
    if (!out) {
        line(text(10));
        return;
    }
    line(text(11));
    if (!switchFast()) {
        switchBack();
        return;
    }
    line(text(12));
    sink_.progressRange(100);  // the number of records is unknown: the bar goes round
    unsigned int record = 0;
    // Records are read from 0 until a stop clears logRunning_, a read fails, an all-0xFF record
    // arrives, a write fails, or kMaxRecord is passed.
    for (; logRunning_ && record <= kMaxRecord; ++record) {
        tReturnData ret{};
        const int result = dev_.iCommand_l(record, &ret);
        if (result != 0 || ret.cStatus == 'e') {
            line(failureText(result, ret));
            break;
        }
        if (allFf(ret)) break;
        out << format("%06u\t", record) << hexOf(ret) << "\r\n";
        if (!out) {
            line(text(10));
            break;
        }
        // The bar runs from 0 to 100 and then starts over; for example, record 101 shows 0.
        sink_.progress(record % 101);
    }
    out.close();
    // record is the index at which the loop stopped. It equals the number of records written when
    // the loop stopped on an all-0xFF answer; for example, such an answer at record 5 reports 5.
    line(text(13) + format(" %u", record));
    line(text(kLogFileLabel) + " " + path.filename().string());
    if (logRunning_) sink_.progress(100);
    // logRunning_, which stop clears, tells whether the upload was stopped. A stopped upload gets
    // text 15 and no final 100 %, instead of text 14.
    line(text(logRunning_ ? 14 : 15));
    switchBack();
}

void CFirmwareTransfer::uploadOne(unsigned int record) {
    // A failed switch skips the read, but switchBack still runs.
    if (switchFast()) {
        tReturnData ret{};
        const int result = dev_.iCommand_l(record, &ret);
        if (result != 0 || ret.cStatus == 'e')
            line(failureText(result, ret));
        else
            line(text(13) + format(" %u\t", record) + hexOf(ret));
    }
    switchBack();
}

}  // namespace vr31bench
