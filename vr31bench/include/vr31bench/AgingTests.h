// The three aging tests of page 3: the machine cycle ('T' again and again with an interval), the
// electromagnet cycle (open, hold, release, rest) and custom scripts. Each runs on its own
// worker; only one test runs at a time. Run states are written by the user-interface thread and
// read by the workers at every step; waits wake at once when the state changes. Workers never
// touch a window: what they show goes to an IAgingSink.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vr31bench/AgingClock.h"
#include "vr31bench/AgingCounters.h"
#include "vr31bench/AgingScript.h"
#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

enum class RunState : unsigned char { Stopped = 0, Once = 1, Running = 2, Paused = 3 };

// Receives what the workers show; called on the worker threads.
class IAgingSink {
  public:
    virtual ~IAgingSink() = default;
    virtual void showResult(AgingTest test, const std::string& text, const tReturnData& ret) = 0;
    virtual void showCount(AgingTest test, int count) = 0;
    // The log file could not be created: the test ends (with `message`).
    virtual void logFailed(AgingTest test, const std::string& message) = 0;
    // The worker waits for "continue" before its next command.
    virtual void held(AgingTest test) = 0;
    // The worker is done; the test's state is Stopped.
    virtual void ended(AgingTest test) = 0;
};

struct AgingSettings {
    std::chrono::milliseconds interval{120000};  // machine cycle: between two 'T'
    std::chrono::milliseconds hold{150};         // electromagnet open
    std::chrono::milliseconds release{300};      // electromagnet released
    std::vector<CAgingScript::Entry> script;     // custom test
    bool once = false;                           // custom test: one pass
};

class CAgingTests {
  public:
    // Logs go to `toolDir`/TiredLog, counters to `settingFile` [TIRECOUNT].
    CAgingTests(OVR31Dev& dev, IAgingSink& sink, const IAgingClock& clock,
                std::filesystem::path toolDir, std::filesystem::path settingFile);
    ~CAgingTests();  // stops and joins every worker
    CAgingTests(const CAgingTests&) = delete;
    CAgingTests& operator=(const CAgingTests&) = delete;

    enum class Start { Started, Busy, EmptyScript };
    // Busy while any test is not stopped (or a stopped one is still winding down).
    Start start(AgingTest test, const CTexts& texts, const AgingSettings& settings);
    bool pause(AgingTest test);   // only while running
    bool resume(AgingTest test);  // only while paused; back to what ran before
    void stop(AgingTest test);    // the worker ends at its next check
    // Stops every test; waits up to `bound` for the workers, releasing a waiting exchange half
    // way. True when all have ended (the rest end in the background; the destructor joins).
    bool stopAll(std::chrono::milliseconds bound);

    RunState state(AgingTest test) const;
    bool anyStarted() const;  // some test not stopped: a start is refused
    bool anyActive() const;   // some test running and not paused: the page is not left
    int count(AgingTest test) const { return counts_[index(test)]; }
    // Every counter 0, in memory and in [TIRECOUNT].
    void clearCounts();

  private:
    class Frame;
    struct Runner {
        std::thread worker;
        RunState state = RunState::Stopped;
        RunState resumeTo = RunState::Running;
        bool finished = true;
    };
    static int index(AgingTest test) { return static_cast<int>(test); }
    void run(AgingTest test, CTexts texts, AgingSettings settings);
    void machineCycle(Frame& frame, const AgingSettings& settings);
    void magnetCycle(Frame& frame, const AgingSettings& settings);
    void customScript(Frame& frame, const AgingSettings& settings);
    int nextCount(AgingTest test);
    void storeCount(AgingTest test);

    OVR31Dev& dev_;
    IAgingSink& sink_;
    const IAgingClock& clock_;
    std::filesystem::path logFolder_;
    CAgingCounters counters_;
    std::array<std::atomic<int>, kAgingTestCount> counts_{};

    mutable std::mutex mutex_;
    std::condition_variable changed_;              // a state changed or a worker finished
    std::array<Runner, kAgingTestCount> runners_;  // guarded by mutex_
};

}  // namespace vr31bench
