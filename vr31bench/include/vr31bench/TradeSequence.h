// The deposit trade of page 1: prepare ('V', fetching a waiting note first), then note after
// note on a worker thread: wait for XOFF/XON, fetch ('Q'), save the serial-number image ('G'),
// store or return ('M'/'C'), prepare again ('V'); at the end leave the prepared state ('E').
// The worker never touches a widget: everything it shows goes to an ITradeSink, which the window
// forwards to its own thread. Shared between the user-interface thread and the worker: the
// running flag and the deposit choice are atomics; counters and note list are guarded by mutex_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "vr31bench/ResultText.h"
#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// Receives what the trade shows. Called on the worker thread (and on the caller's for prepare).
class ITradeSink {
  public:
    virtual ~ITradeSink() = default;
    virtual void showResult(const std::string& text, const tReturnData& ret) = 0;
    virtual void showNotes(const std::string& noteList, const std::string& rate) = 0;
    virtual void showImage(const std::filesystem::path& bitmap) = 0;
    virtual void tradeEnded() = 0;
};

struct TradeSettings {
    bool uploadOcr = false;
    int accessLevel = 2;
    std::filesystem::path ocrFolder;  // the tool's OCRImage folder
    unsigned int waitMs = 10000;      // XON/XOFF wait per note
};

class CTradeSequence {
  public:
    CTradeSequence(OVR31Dev& dev, ITradeSink& sink);
    ~CTradeSequence();  // stops and joins a running trade
    CTradeSequence(const CTradeSequence&) = delete;
    CTradeSequence& operator=(const CTradeSequence&) = delete;

    // Sends 'V' (and 'Q' + 'V' when a note waits) and, when the module is ready, starts the
    // worker. Returns whether the trade runs.
    bool start(const CTexts& texts, const TradeSettings& settings);
    // Clears the running flag and releases a waiting exchange with iStopWait until the worker
    // has ended or `bound` has passed; joins it when it ended. Returns whether it ended.
    bool stop(std::chrono::milliseconds bound = std::chrono::milliseconds(1000));
    bool running() const { return running_; }

    // "Deposit" (true) or "Cancel" (false) for accepted notes; may change while running.
    void setDeposit(bool deposit) { deposit_ = deposit; }
    void resetRate();
    CTradeCounters counters() const;
    std::string noteList() const;

  private:
    void run();
    bool show(char command, char sub, int result, const tReturnData& ret,
              const std::string& extra = {});
    bool prepareAgain(tReturnData& ret);

    OVR31Dev& dev_;
    ITradeSink& sink_;
    CTexts texts_;
    TradeSettings settings_;
    std::atomic<bool> running_{false};
    std::atomic<bool> deposit_{true};
    std::thread worker_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;  // guarded by mutex_
    bool finished_ = true;           // guarded by mutex_
    CTradeCounters counters_;        // guarded by mutex_
    CNoteList notes_;                // guarded by mutex_
};

}  // namespace vr31bench
