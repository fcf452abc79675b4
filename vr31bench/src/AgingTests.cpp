// The aging workers: a frame shared by the three tests (log file, pause, stop, new day) and the
// three sequences.
#include "vr31bench/AgingTests.h"

#include "vr31bench/AgingLog.h"
#include "vr31bench/ResultText.h"

namespace vr31bench {
namespace {

using std::chrono::milliseconds;

// This is the longest a paused worker sleeps before it checks its state again. A resume or a stop
// notifies the worker and wakes it sooner.
constexpr milliseconds kPauseSlice{300};

// Picks the prefix of the log file name. Custom, and any value the switch does not name, fall
// through to the custom prefix.
const char* logPrefix(AgingTest test) {
    switch (test) {
        case AgingTest::Machine:
            return "VR-31InitLOG";
        case AgingTest::EMagnet:
            return "VR-31EMLOG";
        case AgingTest::Custom:
            break;
    }
    return "VR-31CustomLog";
}

// A command counts as passed only when the call returned 0 and the module answered with status
// 's'. Any other pair ends the machine and magnet cycles.
bool succeeded(const tReturnData& ret) {
    return ret.iResult == 0 && ret.cStatus == 's';
}

}  // namespace

// What every test's worker does around its commands.
class CAgingTests::Frame {
  public:
    // texts_ is declared before log_, so it is already filled when the log's initializer reads its
    // Tab3 text. Swapping the two fields would make the log read texts_ before it is set.
    Frame(CAgingTests& owner, AgingTest test, CTexts texts)
        : owner_(owner),
          test_(test),
          texts_(std::move(texts)),
          log_(owner.logFolder_, logPrefix(test), texts_.at(CTexts::Tab3, 0), owner.clock_) {}

    OVR31Dev& dev() { return owner_.dev_; }
    std::string label(char command) const { return commandLabel(texts_, command); }

    // A log that cannot be opened stops the runner through logged, so run never enters a cycle.
    bool openLog() { return logged(log_.open()); }

    // Before every step: holds while paused, ends on stop, moves to a new day's file.
    bool beforeStep() {
        std::unique_lock lock(owner_.mutex_);
        // Each pause sends the held notice only once. On the first pass the lock is dropped to
        // call the sink, then the state is read again, because it may have changed in the
        // meantime. Later passes sleep in slices of kPauseSlice.
        bool announced = false;
        while (runner().state == RunState::Paused) {
            if (!announced) {
                announced = true;
                lock.unlock();
                owner_.sink_.held(test_);
                lock.lock();
                continue;
            }
            owner_.changed_.wait_for(lock, kPauseSlice);
        }
        // A stop, whether set during the pause or before the step, ends the worker here without
        // touching the log.
        if (runner().state == RunState::Stopped) return false;
        lock.unlock();
        // The day change is checked with the mutex released. If the new file cannot be made,
        // logged stops the test and false is returned.
        return logged(log_.rollOver());
    }

    // Waits `time` unless the test is stopped meanwhile; false when stopped.
    bool wait(milliseconds time) {
        std::unique_lock lock(owner_.mutex_);
        // Only a stop cuts the wait short. A pause during the wait lets it run out, and the pause
        // is honoured at the next beforeStep.
        owner_.changed_.wait_for(lock, time, [&] { return runner().state == RunState::Stopped; });
        return runner().state != RunState::Stopped;
    }

    bool stopped() const {
        std::lock_guard lock(owner_.mutex_);
        return owner_.runners_[index(test_)].state == RunState::Stopped;
    }
    bool onePass() const {
        std::lock_guard lock(owner_.mutex_);
        const Runner& r = owner_.runners_[index(test_)];
        // A pause taken during a single pass still counts as that single pass, because resumeTo
        // keeps Once.
        return r.state == RunState::Once ||
               (r.state == RunState::Paused && r.resumeTo == RunState::Once);
    }

    // Shows a command's result with `label`, and logs it under `count`.
    void report(const std::string& label, char command, const tReturnData& ret, int count) {
        // The result goes to the sink, stamped with the clock's local time, and then to the log
        // under the pass number. If the log write fails, the test stops, but the result has
        // already been shown.
        owner_.sink_.showResult(
            test_,
            resultText(texts_, label, command, ret.iResult, ret, {}, owner_.clock_.localNow()),
            ret);
        logged(log_.write(count, command, ret, label));
    }

  private:
    Runner& runner() { return owner_.runners_[index(test_)]; }
    // A log that cannot be written ends the test: an endurance run without its record is lost.
    bool logged(bool ok) {
        // Only the first failure is reported; later failures still return false. The sink is
        // called before the mutex is taken. The Stopped state makes the next beforeStep or wait
        // end the cycle.
        if (!ok && !failed_) {
            failed_ = true;
            owner_.sink_.logFailed(test_, texts_.at(CTexts::Tab3, 1));
            std::lock_guard lock(owner_.mutex_);
            runner().state = RunState::Stopped;
        }
        return ok;
    }

    CAgingTests& owner_;
    AgingTest test_;
    CTexts texts_;
    CAgingLog log_;
    // This is set once a log failure has been reported. A Frame lives for one run only, so the
    // flag covers a single run.
    bool failed_ = false;
};

// Logs go under the TiredLog folder of the tool directory. Each test's count resumes from the
// value stored in the setting file.
CAgingTests::CAgingTests(OVR31Dev& dev, IAgingSink& sink, const IAgingClock& clock,
                         std::filesystem::path toolDir, std::filesystem::path settingFile)
    : dev_(dev),
      sink_(sink),
      clock_(clock),
      logFolder_(std::move(toolDir) / "TiredLog"),
      counters_(std::move(settingFile)) {
    for (AgingTest t : {AgingTest::Machine, AgingTest::EMagnet, AgingTest::Custom})
        counts_[index(t)] = counters_.load(t);
}

CAgingTests::~CAgingTests() {
    // Stops every test, waiting up to two seconds and releasing a blocked link exchange halfway
    // through. Threads that have not finished by then are joined below anyway.
    stopAll(std::chrono::seconds(2));
    for (Runner& r : runners_)  // a stuck exchange ends with its own time-out
        if (r.worker.joinable()) r.worker.join();
}

CAgingTests::Start CAgingTests::start(AgingTest test, const CTexts& texts,
                                      const AgingSettings& settings) {
    // An empty script is refused before the lock is taken and before any runner changes.
    if (test == AgingTest::Custom && settings.script.empty()) return Start::EmptyScript;
    std::unique_lock lock(mutex_);
    // Only one test may run at a time. Any runner that is not stopped, or that run has not yet
    // marked finished, makes the start Busy.
    for (const Runner& r : runners_)
        if (r.state != RunState::Stopped || !r.finished) return Start::Busy;
    Runner& runner = runners_[index(test)];
    // The slot's previous worker has finished but may still be joinable. It is taken out under the
    // lock and joined after unlocking.
    std::thread previous = std::move(runner.worker);
    // A custom test marked once runs a single pass; every other start runs until stopped. resumeTo
    // starts equal to the state, so a later pause restores the same mode.
    runner.state = test == AgingTest::Custom && settings.once ? RunState::Once : RunState::Running;
    runner.resumeTo = runner.state;
    runner.finished = false;
    lock.unlock();
    if (previous.joinable()) previous.join();  // it had finished
    // The texts and settings are copied into the thread, so the caller's objects may go away after
    // start returns.
    runner.worker = std::thread([this, test, texts, settings] { run(test, texts, settings); });
    return Start::Started;
}

bool CAgingTests::pause(AgingTest test) {
    std::lock_guard lock(mutex_);
    Runner& r = runners_[index(test)];
    // Pausing a test that is already paused or stopped does nothing and returns false, which keeps
    // the first resumeTo intact.
    if (r.state != RunState::Running && r.state != RunState::Once) return false;
    r.resumeTo = r.state;
    r.state = RunState::Paused;
    changed_.notify_all();
    return true;
}

bool CAgingTests::resume(AgingTest test) {
    std::lock_guard lock(mutex_);
    Runner& r = runners_[index(test)];
    if (r.state != RunState::Paused) return false;
    // For example, a once-only custom test paused mid-pass returns to Once, not to Running.
    r.state = r.resumeTo;
    changed_.notify_all();
    return true;
}

void CAgingTests::stop(AgingTest test) {
    std::lock_guard lock(mutex_);
    // Stop is unconditional. The worker sees it at its next beforeStep, wait or stopped check.
    runners_[index(test)].state = RunState::Stopped;
    changed_.notify_all();
}

bool CAgingTests::stopAll(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    for (Runner& r : runners_) r.state = RunState::Stopped;
    changed_.notify_all();
    auto allFinished = [&] {
        for (const Runner& r : runners_)
            if (!r.finished) return false;
        return true;
    };
    // The bound is split in two. For example, 2000 ms gives 1000 ms for the workers to end by
    // themselves. If any is still busy, iStopWait releases a blocked command and the remaining
    // 1000 ms are spent waiting again; with 15 ms the two halves are 7 and 8.
    if (!changed_.wait_for(lock, bound / 2, allFinished)) {
        lock.unlock();
        dev_.iStopWait();  // releases a command that waits on the link
        lock.lock();
        changed_.wait_for(lock, bound - bound / 2, allFinished);
    }
    // Only finished workers are taken for joining, and they are joined after the lock is dropped.
    // An unfinished worker stays in its runner for the destructor or a later call.
    std::vector<std::thread> done;
    for (Runner& r : runners_)
        if (r.finished && r.worker.joinable()) done.push_back(std::move(r.worker));
    const bool all = allFinished();
    lock.unlock();
    for (std::thread& t : done) t.join();
    return all;
}

RunState CAgingTests::state(AgingTest test) const {
    std::lock_guard lock(mutex_);
    return runners_[index(test)].state;
}

// A paused test counts as started here, but anyActive does not count it as active.
bool CAgingTests::anyStarted() const {
    std::lock_guard lock(mutex_);
    for (const Runner& r : runners_)
        if (r.state != RunState::Stopped) return true;
    return false;
}

bool CAgingTests::anyActive() const {
    std::lock_guard lock(mutex_);
    for (const Runner& r : runners_)
        if (r.state == RunState::Running || r.state == RunState::Once) return true;
    return false;
}

void CAgingTests::clearCounts() {
    for (AgingTest t : {AgingTest::Machine, AgingTest::EMagnet, AgingTest::Custom}) {
        counts_[index(t)] = 0;
        counters_.store(t, 0);
    }
}

// Counts are raised in memory only; storeCount shows the value and persists it.
int CAgingTests::nextCount(AgingTest test) {
    return ++counts_[index(test)];
}

void CAgingTests::storeCount(AgingTest test) {
    const int value = counts_[index(test)];
    sink_.showCount(test, value);
    counters_.store(test, value);
}

void CAgingTests::run(AgingTest test, CTexts texts, AgingSettings settings) {
    try {
        // The Frame's construction and its log are inside the try as well. The cleanup below runs
        // however the cycle ended.
        Frame frame(*this, test, std::move(texts));
        if (frame.openLog()) {
            switch (test) {
                case AgingTest::Machine:
                    machineCycle(frame, settings);
                    break;
                case AgingTest::EMagnet:
                    magnetCycle(frame, settings);
                    break;
                case AgingTest::Custom:
                    customScript(frame, settings);
                    break;
            }
        }
    } catch (const std::exception&) {
        // Nothing may end the tool from a worker; the test simply ends.
    }
    {
        // Stopped and finished are set together under the lock and announced. stopAll's wait and
        // start's Busy check look for exactly this. The sink hears of the end afterwards, outside
        // the lock.
        std::lock_guard lock(mutex_);
        runners_[index(test)].state = RunState::Stopped;
        runners_[index(test)].finished = true;
        changed_.notify_all();
    }
    sink_.ended(test);
}

void CAgingTests::machineCycle(Frame& frame, const AgingSettings& settings) {
    // Each pass sends one 'T' command, then raises and stores the count. The test ends on the
    // first failed answer or on a stop during the interval.
    while (frame.beforeStep()) {
        tReturnData ret{};
        frame.dev().iCommand_T(&ret);
        const int count = nextCount(AgingTest::Machine);
        frame.report(frame.label('T'), 'T', ret, count);
        storeCount(AgingTest::Machine);
        if (!succeeded(ret)) return;
        if (!frame.wait(settings.interval)) return;
    }
}

void CAgingTests::magnetCycle(Frame& frame, const AgingSettings& settings) {
    while (frame.beforeStep()) {
        tReturnData ret{};
        // One count covers both the "EM_OPEN " and the "EM_CLOSE" report. It is stored only after
        // the close, so a run ended between the two does not persist it.
        frame.dev().iCommand_0(4, 3, &ret);
        const int count = nextCount(AgingTest::EMagnet);
        frame.report("EM_OPEN ", '0', ret, count);
        // beforeStep is checked again after the hold, so a pause or stop between open and close is
        // honoured before the close is sent.
        if (!succeeded(ret) || !frame.wait(settings.hold) || !frame.beforeStep()) return;
        ret = tReturnData{};
        frame.dev().iCommand_0(4, 4, &ret);
        frame.report("EM_CLOSE", '0', ret, count);
        storeCount(AgingTest::EMagnet);
        if (!succeeded(ret) || !frame.wait(settings.release)) return;
    }
}

void CAgingTests::customScript(Frame& frame, const AgingSettings& settings) {
    // commandFailed carries a failure out of the inner loop so that the outer loop ends as well.
    bool commandFailed = false;
    while (!commandFailed && !frame.stopped()) {
        // The pass number is taken at the start of every pass and used for all of its entries. It
        // is stored only when the pass completes.
        const int count = nextCount(AgingTest::Custom);
        for (const CAgingScript::Entry& entry : settings.script) {
            // A stop, or a log that cannot roll over to a new day, leaves the pass here. The check
            // after the inner loop then ends the script.
            if (!frame.beforeStep()) break;
            const AgingStep& step = entry.step;
            if (step.kind == AgingStep::Wait || step.kind == AgingStep::Sleep) {
                // No command, no result to judge: a delay ends the pass only by a stop.
                frame.wait(step.time);
            } else {
                tReturnData ret{};
                char command = '0';
                // Part steps send '0' with the step's part and action. Every other kind that is
                // not a delay sends '4' with its pole, and that letter labels the report.
                if (step.kind == AgingStep::Part) {
                    frame.dev().iCommand_0(step.part, step.action, &ret);
                } else {
                    command = '4';
                    frame.dev().iCommand_4(step.pole, &ret);
                }
                frame.report(entry.text, command, ret, count);
                // Here an error code ends the test even with status 's'.
                commandFailed = !succeeded(ret) || ret.uiErrorCode != 0;
            }
            // A stop seen after a delay or a command leaves the pass at once rather than after its
            // last entry.
            if (commandFailed || frame.stopped()) break;
        }
        if (commandFailed || frame.stopped()) break;
        storeCount(AgingTest::Custom);
        // A once-only test, or one paused from once-only, ends after its first completed pass.
        if (frame.onePass()) break;
    }
    // Whatever ended the script, no motor is left turning.
    for (int part = 0; part < 4; ++part) {
        tReturnData ret{};
        frame.dev().iCommand_0(part, 0, &ret);
        // A result of 1 ends the loop for the remaining parts. Any other result, failed or not,
        // moves on to the next part.
        if (ret.iResult == 1) break;
    }
}

}  // namespace vr31bench
