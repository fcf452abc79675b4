// The trade loop, step by step as the tool's deposit rules say.
#include "vr31bench/TradeSequence.h"

#include <ctime>

#include "vr31bench/SerialImage.h"

namespace vr31bench {
namespace {

using Clock = std::chrono::steady_clock;

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// prepareAgain keeps polling with V while the reply carries one of these codes.
bool stillInChannel(unsigned int code) {
    return code == 1 || code == 5 || code == 0x3200 || code == 0x3201;
}

}  // namespace

CTradeSequence::CTradeSequence(OVR31Dev& dev, ITradeSink& sink) : dev_(dev), sink_(sink) {}

CTradeSequence::~CTradeSequence() {
    // Gives the worker up to 15 s to finish. The join that follows waits even if it has not.
    stop(std::chrono::seconds(15));
    if (worker_.joinable()) worker_.join();  // a stuck exchange ends with its own time-out
}

bool CTradeSequence::show(char command, char sub, int result, const tReturnData& ret,
                          const std::string& extra) {
    // Every result reaches the sink as formatted text stamped with the current local time.
    sink_.showResult(resultText(texts_, commandLabel(texts_, command, sub), command, result, ret,
                                extra, localNow()),
                     ret);
    // True only when the call succeeded and the reply status is not 'e'.
    return result == 0 && ret.cStatus != 'e';
}

bool CTradeSequence::start(const CTexts& texts, const TradeSettings& settings) {
    // A second start is refused while a run is going, and also while a stopped run has not yet set
    // finished_.
    if (running_) return false;
    {
        std::lock_guard lock(mutex_);
        if (!finished_) return false;  // a stopped trade is still winding down
    }
    // The previous worker has finished here, so the join returns at once and frees worker_ for the
    // new thread.
    if (worker_.joinable()) worker_.join();
    texts_ = texts;
    settings_ = settings;
    tReturnData ret{};
    show('V', 0, dev_.iCommand_V(&ret), ret);
    // When the first V reports code 7, one Q fetches the waiting note and V is sent again. The
    // start then depends on that second V.
    if (ret.iResult == 0 && ret.uiErrorCode == 7) {  // a note waits to be fetched
        tRecogniseInfo info{};
        show('Q', 0, dev_.iCommand_Q(&ret, &info), ret);
        show('V', 0, dev_.iCommand_V(&ret), ret);
    }
    // The worker starts only if the last V succeeded with status 's'.
    if (ret.iResult != 0 || ret.cStatus != 's') return false;
    {
        std::lock_guard lock(mutex_);
        // finished_ is cleared before running_ is set and the thread is made. A stop called in
        // between therefore waits for this run.
        finished_ = false;
    }
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

bool CTradeSequence::stop(std::chrono::milliseconds bound) {
    // Clearing running_ makes the worker's loops end at their next check.
    running_ = false;
    const auto deadline = Clock::now() + bound;
    std::unique_lock lock(mutex_);
    while (!finished_ && Clock::now() < deadline) {
        lock.unlock();
        // iStopWait is sent in every 20 ms round, since one call may arrive before the worker
        // begins its wait.
        dev_.iStopWait();  // a call that begins after it is released by the next round
        lock.lock();
        ended_.wait_for(lock, std::chrono::milliseconds(20), [this] { return finished_; });
    }
    const bool done = finished_;
    lock.unlock();
    // The worker is joined only if it finished in time. Otherwise stop returns false and leaves
    // the thread running.
    if (done && worker_.joinable()) worker_.join();
    return done;
}

bool CTradeSequence::prepareAgain(tReturnData& ret) {
    int result = dev_.iCommand_V(&ret);
    // Polls V every 50 ms while the code is one of stillInChannel's codes. A stop, a failed call
    // or status 'e' ends the wait.
    while (running_ && result == 0 && ret.cStatus != 'e' && stillInChannel(ret.uiErrorCode)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = dev_.iCommand_V(&ret);
    }
    if (result != 0) show('V', 0, result, ret);
    return result == 0 && ret.cStatus != 'e';
}

void CTradeSequence::run() {
    tReturnData ret{};
    bool xonSeen = false;
    // noteStart is where the current note's timing begins. It is reset on 19 and read for noteMs.
    auto noteStart = Clock::now();
    while (running_) {
        const int signal = dev_.iWaitXonXoff(settings_.waitMs);
        if (!running_) break;
        // A 19 restarts the note timer and goes back to waiting. A 17 is remembered for the code-4
        // case below.
        if (signal == 19) {
            noteStart = Clock::now();
            continue;
        }
        if (signal == 17) xonSeen = true;

        tRecogniseInfo info{};
        int result;
        do {
            result = dev_.iCommand_Q(&ret, &info);
        } while (result == 17 && running_);
        if (result == 1) {
            show('Q', 0, result, ret);
            break;
        }
        if (result == 19) {
            noteStart = Clock::now();
            continue;
        }
        if (result != 0) break;  // stopped while XON kept coming

        const unsigned int code = ret.uiErrorCode;
        if (code == 4) {  // nothing to fetch: re-prepare once after an XON
            if (xonSeen) {
                xonSeen = false;
                // V is sent once for each 17 seen. Later code-4 replies just go back to waiting.
                result = dev_.iCommand_V(&ret);
                if (result != 0 || ret.cStatus == 'e') {
                    show('V', 0, result, ret);
                    break;
                }
            }
            continue;
        }
        const auto noteMs = static_cast<unsigned int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - noteStart)
                .count());
        std::string lines, list, rate;
        {
            // Counters and the note list change under the mutex, so counters() and noteList() on
            // another thread get consistent copies. show and the sink are called only after the
            // lock is released.
            std::lock_guard lock(mutex_);
            counters_.count(info, code);
            lines = noteLines(info, counters_.total(), noteMs);
            notes_.add(info, lines);
            list = notes_.text();
            rate = counters_.rateText(info.iKind);
        }
        show('Q', 0, result, ret, lines);
        sink_.showNotes(list, rate);
        if (ret.cStatus == 'e' || !running_) break;

        // An image is fetched only for a kind-1 note that was not rejected, and only when
        // uploadOcr is set. A failed G is shown but does not end the run.
        if (info.iKind == 1 && settings_.uploadOcr && !isRejectCode(code)) {
            tReturnData image{};
            if (dev_.iCommand_G(&image) == 0) {
                if (auto bmp = saveSerialImage(settings_.ocrFolder, {image.ucData, image.uiDataLen},
                                               settings_.accessLevel))
                    sink_.showImage(*bmp);
            } else {
                show('G', 0, image.iResult, image);
            }
        }
        if (info.iKind == 1 || info.iKind == 3) {
            // Kinds 1 and 3 are settled with M when deposit_ is set and the code is not a reject,
            // otherwise with C. A failed settle ends the run.
            const bool store = deposit_ && !isRejectCode(code);
            result = store ? dev_.iCommand_M(&ret) : dev_.iCommand_C(&ret);
            if (!show(store ? 'M' : 'C', 0, result, ret)) break;
        }
        if (!prepareAgain(ret)) break;
    }
    // E is sent however the loop ended, then the sink is told. finished_ is set last, so stop
    // joins only after the sink calls are done.
    show('E', 0, dev_.iCommand_E(&ret), ret);
    running_ = false;
    sink_.tradeEnded();
    std::lock_guard lock(mutex_);
    finished_ = true;
    ended_.notify_all();
}

void CTradeSequence::resetRate() {
    std::lock_guard lock(mutex_);
    counters_.reset();
    notes_.clear();
}

// Returns a copy taken under the mutex.
CTradeCounters CTradeSequence::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::string CTradeSequence::noteList() const {
    std::lock_guard lock(mutex_);
    return notes_.text();
}

}  // namespace vr31bench
