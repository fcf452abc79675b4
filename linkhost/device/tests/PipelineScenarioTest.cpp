// The pipeline's decisions as tables of scenarios, played on one thread: each step issues a
// request (and checks whether it starts at once, waits in the queue or is refused), runs a
// started request's step, lets a time-out fire or cancels; after each step the table gives the
// requests that may run now and who holds the exclusive section.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestDevice.h"
#include "TestRequester.h"
#include "kova/testsupport/TempRoot.h"

namespace linkhost {
namespace {

using kova::ErrorCode;
using kova::testsupport::RootedTest;
using testing::TestDevice;
using testing::TestRequester;
namespace err = kova::err;

// The action of one step: Write, Read, Enter and Release create a new request through Issue and
// try to start it, while the other actions work on a request already issued under its name, or on
// a whole requester.
enum class Op {
    Write,      // try-start a write of `who`
    Read,       // try-start a read
    Enter,      // try-start an enter-exclusive
    Release,    // try-start a release-exclusive
    Run,        // run the named request's step (it must be free to run); `result` is its status
    Expire,     // the named request's time-out fires
    Cancel,     // `who` cancels the named request by its identifier
    CancelAll,  // `who` cancels with identifier 0
    Close,      // `who` detaches from the device
};

// A try-start that returns success may run now: Issue records it as started at once, so IsFree
// counts it as ready without any signal from the queue.
constexpr ErrorCode kStarts = err::kSuccess;
// A try-start that returns io-pending waits in the queue; it counts as ready only once the queue
// signals it.
constexpr ErrorCode kQueued = err::kIoPending;

// One row of a scenario table; `who` is 0 for Run and Expire, which act on a named request alone,
// and `name` is null for CancelAll and Close, which name no request.
struct Step {
    Op op;
    char who;
    const char* name;
    ErrorCode result;   // try-start result, or the status after Run; ignored otherwise
    // Compared as a whole string with Pipeline::Ready, so names must be sorted and separated by
    // single blanks (for example "r1 w1", never "w1 r1"); an empty string means nothing may run.
    const char* ready;  // requests free to run afterwards (started, or signalled), by name
    // Checked against Pipeline::Section only when not null, so a row may leave the section
    // unchecked; "A0" means A owns it at depth 0, before its enter has run.
    const char* section = nullptr;  // "-" nobody, "A1" A at depth 1, "A0" reserved; null: any
};

// The title goes into a SCOPED_TRACE, so a failure names its scenario as well as its step number.
struct Scenario {
    const char* title;
    std::vector<Step> steps;
};

using enum Op;

// clang-format off
const Scenario kStartingRule[] = {
    {"writes keep their order; the second waits for the first",
     {{Write, 'A', "w1", kStarts, "w1"},
      {Write, 'B', "w2", kQueued, "w1"},
      {Write, 'C', "w3", kQueued, "w1"},
      {Run, 0, "w1", 0, "w2"},
      {Run, 0, "w2", 0, "w3"},
      {Run, 0, "w3", 0, ""}}},
    {"a write and a read run at the same time",
     {{Write, 'A', "w1", kStarts, "w1"},
      {Read, 'B', "r1", kStarts, "r1 w1"},
      {Read, 'A', "r2", kQueued, "r1 w1"},
      {Write, 'B', "w2", kQueued, "r1 w1"},
      {Run, 0, "r1", 0, "r2 w1"},
      {Run, 0, "w1", 0, "r2 w2"}}},
    {"a newcomer does not overtake a queued request of its direction",
     {{Read, 'A', "r1", kStarts, "r1"},
      {Read, 'B', "r2", kQueued, "r1"},
      {Read, 'C', "r3", kQueued, "r1"},
      {Run, 0, "r1", 0, "r2"},
      {Read, 'A', "r4", kQueued, "r2"},
      {Run, 0, "r2", 0, "r3"}}},
    {"a queued read whose time-out passes completes with 1460 and the running one goes on",
     {{Read, 'A', "r1", kStarts, "r1"},
      {Read, 'B', "r2", kQueued, "r1"},
      {Expire, 0, "r2", 0, "r1 r2"},
      {Run, 0, "r2", err::kTimeout, "r1"},
      {Run, 0, "r1", 0, ""}}},
    {"a time-out that fires after the request was let through still ends it with 1460",
     {{Write, 'A', "w1", kStarts, "w1"},
      {Write, 'B', "w2", kQueued, "w1"},
      {Run, 0, "w1", 0, "w2"},
      {Expire, 0, "w2", 0, "w2"},
      {Run, 0, "w2", err::kTimeout, ""}}},
};

// Most rows here also give the section: an enter that is let through or queued sets the owner at
// depth 0, and each enter that runs adds 1 to the depth, as the "A0" then "A1" rows show.
const Scenario kExclusive[] = {
    {"the owner's writes run, another requester's write waits for the release",
     {{Enter, 'A', "e1", kStarts, "e1", "A0"},
      {Run, 0, "e1", 0, "", "A1"},
      {Write, 'B', "w1", kQueued, "", "A1"},
      {Write, 'A', "w2", kStarts, "w2", "A1"},
      {Run, 0, "w2", 0, "", "A1"},
      {Release, 'A', "x1", kStarts, "x1", "A1"},
      {Run, 0, "x1", 0, "w1", "-"},
      {Run, 0, "w1", 0, "", "-"}}},
    {"entering twice needs two releases",
     {{Enter, 'A', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "A1"},
      {Enter, 'A', "e2", kStarts, "e2", "A1"},
      {Run, 0, "e2", 0, "", "A2"},
      {Write, 'B', "w1", kQueued, "", "A2"},
      {Release, 'A', "x1", kStarts, "x1", "A2"},
      {Run, 0, "x1", 0, "", "A1"},
      {Release, 'A', "x2", kStarts, "x2", "A1"},
      {Run, 0, "x2", 0, "w1", "-"}}},
    {"a release without holding: refused while another owns, accepted while nobody does",
     {{Release, 'B', "x1", kStarts, "x1", "-"},
      {Run, 0, "x1", 0, "", "-"},
      {Enter, 'A', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "A1"},
      {Release, 'B', "x2", err::kNotLocked, "", "A1"}}},
    {"the owner's release waits for the owner's running write",
     {{Enter, 'A', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "A1"},
      {Write, 'A', "w1", kStarts, "w1", "A1"},
      {Release, 'A', "x1", kQueued, "w1", "A1"},
      {Run, 0, "w1", 0, "x1", "A1"},
      {Run, 0, "x1", 0, "", "-"}}},
    {"an enter with nothing queued is granted even while another's write runs",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Enter, 'A', "e1", kStarts, "e1 w1", "A0"},
      {Run, 0, "e1", 0, "w1", "A1"},
      {Write, 'B', "w2", kQueued, "w1", "A1"},
      {Run, 0, "w1", 0, "", "A1"}}},
    {"an enter that starts at once reserves the section: one arriving before its grant waits",
     {{Enter, 'A', "e1", kStarts, "e1", "A0"},
      {Enter, 'B', "e2", kQueued, "e1", "A0"},
      {Run, 0, "e1", 0, "", "A1"},
      {Release, 'A', "x1", kStarts, "x1", "A1"},
      {Run, 0, "x1", 0, "e2", "B0"},
      {Run, 0, "e2", 0, "", "B1"}}},
    {"while a reservation's own enter is on its way, another scheduling lets no other enter through",
     {{Enter, 'A', "e1", kStarts, "e1", "A0"},
      {Run, 0, "e1", 0, "", "A1"},
      {Write, 'D', "w1", kQueued, "", "A1"},
      {Enter, 'B', "e2", kQueued, "", "A1"},
      {Enter, 'C', "e3", kQueued, "", "A1"},
      {Release, 'A', "x1", kStarts, "x1", "A1"},
      {Run, 0, "x1", 0, "w1", "B0"},
      {Run, 0, "w1", 0, "e2", "B0"},
      {Write, 'D', "w2", kQueued, "e2", "B0"},
      {Cancel, 'D', "w2", 0, "e2 w2", "B0"},
      {Run, 0, "w2", err::kOperationAborted, "e2", "B0"},
      {Run, 0, "e2", 0, "", "B1"},
      {Release, 'B', "x2", kStarts, "x2", "B1"},
      {Run, 0, "x2", 0, "e3", "C0"},
      {Run, 0, "e3", 0, "", "C1"}}},
    {"an enter behind queued traffic reserves the section; later arrivals wait behind it",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Write, 'C', "w2", kQueued, "w1"},
      {Enter, 'A', "e1", kQueued, "w1", "A0"},
      {Write, 'D', "w3", kQueued, "w1", "A0"},
      {Write, 'A', "w4", kQueued, "w1", "A0"},
      {Run, 0, "w1", 0, "w2", "A0"},
      {Run, 0, "w2", 0, "e1", "A0"},
      {Run, 0, "e1", 0, "w4", "A1"},
      {Run, 0, "w4", 0, "", "A1"},
      {Release, 'A', "x1", kStarts, "x1"},
      {Run, 0, "x1", 0, "w3", "-"}}},
    {"while the section is only reserved, the owner's own requests wait as well",
     {{Read, 'B', "r1", kStarts, "r1"},
      {Read, 'C', "r2", kQueued, "r1"},
      {Enter, 'A', "e1", kQueued, "r1", "A0"},
      {Read, 'A', "r3", kQueued, "r1", "A0"},
      {Run, 0, "r1", 0, "r2", "A0"},
      {Run, 0, "r2", 0, "e1", "A0"},
      {Run, 0, "e1", 0, "r3", "A1"}}},
    {"a grant lets the owner's other queued enter nest at once",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Write, 'C', "w2", kQueued, "w1"},
      {Enter, 'A', "e1", kQueued, "w1", "A0"},
      {Enter, 'A', "e2", kQueued, "w1", "A0"},
      {Run, 0, "w1", 0, "w2", "A0"},
      {Run, 0, "w2", 0, "e1", "A0"},
      {Run, 0, "e1", 0, "e2", "A1"},
      {Run, 0, "e2", 0, "", "A2"}}},
    {"at depth 0 the section passes to the first queued enter",
     {{Enter, 'A', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "A1"},
      {Enter, 'B', "e2", kQueued, "", "A1"},
      {Enter, 'C', "e3", kQueued, "", "A1"},
      {Release, 'A', "x1", kStarts, "x1", "A1"},
      {Run, 0, "x1", 0, "e2", "B0"},
      {Run, 0, "e2", 0, "", "B1"}}},
    {"the section passes on when its owner closes, whatever the depth",
     {{Enter, 'A', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "A1"},
      {Enter, 'A', "e2", kStarts, "e2"},
      {Run, 0, "e2", 0, "", "A2"},
      {Enter, 'B', "e3", kQueued, "", "A2"},
      {Close, 'A', nullptr, 0, "e3", "B0"},
      {Run, 0, "e3", 0, "", "B1"}}},
    {"a reservation whose enter times out does not hold anyone back",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Write, 'C', "w2", kQueued, "w1"},
      {Enter, 'A', "e1", kQueued, "w1", "A0"},
      {Expire, 0, "e1", 0, "e1 w1", "-"},
      {Run, 0, "e1", err::kTimeout, "w1", "-"},
      {Run, 0, "w1", 0, "w2", "-"},
      {Run, 0, "w2", 0, "", "-"},
      {Write, 'D', "w3", kStarts, "w3", "-"}}},
    {"a reservation whose enter expires after it was let through is given up",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Write, 'C', "w2", kQueued, "w1"},
      {Enter, 'A', "e1", kQueued, "w1", "A0"},
      {Write, 'D', "w3", kQueued, "w1", "A0"},
      {Run, 0, "w1", 0, "w2", "A0"},
      {Run, 0, "w2", 0, "e1", "A0"},
      {Expire, 0, "e1", 0, "e1", "A0"},
      {Run, 0, "e1", err::kTimeout, "w3", "-"}}},
    {"a release queued behind an enter that timed out is answered, not left in the way",
     {{Enter, 'B', "e1", kStarts, "e1"},
      {Run, 0, "e1", 0, "", "B1"},
      {Enter, 'A', "e2", kQueued, "", "B1"},
      {Release, 'A', "x1", kQueued, "", "B1"},
      {Expire, 0, "e2", 0, "e2", "B1"},
      {Run, 0, "e2", err::kTimeout, "", "B1"},
      {Release, 'B', "x2", kStarts, "x2", "B1"},
      {Run, 0, "x2", 0, "x1", "-"},
      {Run, 0, "x1", 0, "", "-"}}},
};

// A cancelled request is signalled rather than removed: it appears among the ready requests, and
// its Run must then answer operation-aborted.
const Scenario kCancel[] = {
    {"cancel by identifier takes out that request only",
     {{Write, 'A', "w1", kStarts, "w1"},
      {Write, 'A', "w2", kQueued, "w1"},
      {Write, 'A', "w3", kQueued, "w1"},
      {Cancel, 'A', "w2", 0, "w1 w2"},
      {Run, 0, "w2", err::kOperationAborted, "w1"},
      {Run, 0, "w1", 0, "w3"}}},
    {"cancel by 0 takes out every request of the requester, not another's",
     {{Write, 'B', "w1", kStarts, "w1"},
      {Write, 'A', "w2", kQueued, "w1"},
      {Read, 'A', "r1", kStarts, "r1 w1"},
      {Read, 'A', "r2", kQueued, "r1 w1"},
      {Write, 'B', "w3", kQueued, "r1 w1"},
      {CancelAll, 'A', nullptr, 0, "r1 r2 w1 w2"},
      {Run, 0, "w2", err::kOperationAborted, "r1 r2 w1"},
      {Run, 0, "r2", err::kOperationAborted, "r1 w1"},
      {Run, 0, "r1", err::kOperationAborted, "w1"},
      {Run, 0, "w1", 0, "w3"}}},
    {"another requester's identifier cancels nothing",
     {{Write, 'A', "w1", kStarts, "w1"},
      {Write, 'A', "w2", kQueued, "w1"},
      {Cancel, 'B', "w2", 0, "w1"},
      {Run, 0, "w1", 0, "w2"}}},
    {"a cancelled reservation passes the section on",
     {{Read, 'B', "r1", kStarts, "r1"},
      {Read, 'C', "r2", kQueued, "r1"},
      {Enter, 'A', "e1", kQueued, "r1", "A0"},
      {CancelAll, 'A', nullptr, 0, "e1 r1", "-"},
      {Run, 0, "e1", err::kOperationAborted, "r1", "-"}}},
};
// clang-format on

// Plays scenarios on a device whose line is memory, on this thread only.
class Pipeline {
  public:
    // All four requesters A to D exist before any step, so Requester(who) finds each of them
    // through map::at; any other letter would throw.
    Pipeline() {
        // try_emplace default-constructs each TestRequester, which takes the unasked data it is
        // offered.
        for (char who : {'A', 'B', 'C', 'D'}) m_requesters.try_emplace(who);
        // With 4 bytes per read and a 4-byte buffer, each read run returns success; at 0 bytes
        // TestDevice::DoRead answers kTimeout and the rows expecting 0 would fail.
        m_device.SetReadBytes(4);
    }
    // Runs before the members are destroyed, so every request, finished or not, is released while
    // m_device and the requesters still exist.
    ~Pipeline() {
        for (auto& [name, entry] : m_requests) entry.request->Release();
    }

    // Performs one step, then returns; Play checks the ready requests and the section afterwards.
    void Apply(const Step& step) {
        switch (step.op) {
            case Write:
            case Read:
            case Enter:
            case Release:
                Issue(step);
                break;
            case Run: {
                Entry& entry = Named(step.name);
                // A fatal assertion returns from Apply alone; Play notices it through
                // HasFatalFailure and ends the scenario, because Dispatch must not run a request
                // that the pipeline has not let through.
                ASSERT_TRUE(IsFree(entry)) << step.name << " is not free to run";
                EXPECT_EQ(m_device.Dispatch(entry.request), step.result) << step.name;
                // Set whatever Dispatch returned, so a run request never shows up as ready again.
                entry.done = true;
                break;
            }
            case Expire:
                // The time-out fires through the queue directly; a request issued with kNoTimeout
                // times out only through such a step.
                m_device.Queue().Expire(Named(step.name).request);
                break;
            case Cancel:
                m_device.CancelRequests(
                    Requester(step.who),
                    static_cast<std::int32_t>(Named(step.name).request->m_sequence));
                break;
            case CancelAll:
                m_device.CancelRequests(Requester(step.who), 0);
                break;
            case Close:
                m_device.close(Requester(step.who));
                break;
        }
    }

    // The names of the requests free to run, sorted, separated by blanks.
    std::string Ready() {
        std::vector<std::string> names;
        for (auto& [name, entry] : m_requests)
            if (IsFree(entry)) names.push_back(name);
        std::sort(names.begin(), names.end());
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : " ") + n;
        return text;
    }

    std::string Section() {
        // The owner is matched by address against the four requesters; the elements of a std::map
        // stay where they are, so those addresses hold for the Pipeline's life.
        CRequester* owner = m_device.Queue().Owner();
        if (owner == nullptr) return "-";
        for (auto& [who, requester] : m_requesters)
            if (&requester == owner)
                return std::string(1, who) + std::to_string(m_device.Queue().Depth());
        // "?" means the queue reports an owner that is none of A to D.
        return "?";
    }

  private:
    // Tracks one issued request under its scenario name; `request` is released in the destructor.
    struct Entry {
        CPacket* request = nullptr;
        // True only when the try-start returned kStarts.
        bool startedAtOnce = false;
        // Also true at issue for a refused try-start (neither kStarts nor kQueued), so a request
        // refused with kNotLocked never counts as ready.
        bool done = false;
    };

    CRequester* Requester(char who) { return &m_requesters.at(who); }
    Entry& Named(const char* name) { return m_requests.at(name); }
    bool IsFree(const Entry& e) const {
        // A queued request becomes free when the queue signals it, whether because it was let
        // through, timed out or was cancelled.
        return !e.done && (e.startedAtOnce || request::IsSignalled(*e.request));
    }

    void Issue(const Step& step) {
        // Maps the four issuing actions to request kinds; Issue is reached only for these four, so
        // map::at always finds an entry.
        static const std::map<Op, std::uint32_t> kinds = {{Write, request::kWrite},
                                                          {Read, request::kRead},
                                                          {Enter, request::kEnterExclusive},
                                                          {Release, request::kReleaseExclusive}};
        const std::uint32_t kind = kinds.at(step.op);
        // Only reads and writes carry data; enter and release are created with a null buffer and a
        // length of 0.
        const bool transfer = kind == request::kWrite || kind == request::kRead;
        ErrorCode error = 0;
        CPacket* r =
            request::New(&m_device, kind, Requester(step.who), transfer ? m_buffer : nullptr,
                         transfer ? sizeof m_buffer : 0, request::kNoTimeout, 0, &error);
        // A null request ends Issue, and with it Apply, with a fatal failure, which stops the
        // scenario.
        ASSERT_NE(r, nullptr);
        CRequestQueue& queue = m_device.Queue();
        ErrorCode result = err::kInvalidParameter;
        switch (kind) {
            case request::kWrite:
                result = queue.TryStartWrite(r);
                break;
            case request::kRead:
                result = queue.TryStartRead(r);
                break;
            case request::kEnterExclusive:
                result = queue.TryStartEnterExclusive(r);
                break;
            default:
                // The default branch serves only kReleaseExclusive, the one kind left.
                result = queue.TryStartReleaseExclusive(r);
                break;
        }
        EXPECT_EQ(result, step.result) << step.name;
        // For example, kQueued stores {r, false, false}: the request waits, is not done and
        // becomes ready once it is signalled.
        m_requests[step.name] = {r, result == kStarts, result != kStarts && result != kQueued};
    }

    // Declared first, so the device is destroyed last, after the requesters and the request map.
    TestDevice m_device;
    std::map<char, TestRequester> m_requesters;
    std::map<std::string, Entry> m_requests;
    // One buffer shared by every write and read; its four bytes match SetReadBytes(4).
    unsigned char m_buffer[4] = {'d', 'a', 't', 'a'};
};

// Each scenario gets a new Pipeline, so no requester, request or section state carries over
// between scenarios.
void Play(const Scenario& scenario) {
    SCOPED_TRACE(scenario.title);
    Pipeline pipeline;
    int index = 0;
    for (const Step& step : scenario.steps) {
        // Numbers the steps from 1 in each failure message.
        SCOPED_TRACE("step " + std::to_string(++index));
        pipeline.Apply(step);
        // Stops once Apply has failed fatally: later steps would refer to a request that was never
        // issued or never ran.
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(pipeline.Ready(), step.ready);
        if (step.section) {
            EXPECT_EQ(pipeline.Section(), step.section);
        }
    }
}

class PipelineScenarioTest : public RootedTest {};

// Plays each scenario of its table in turn; an EXPECT failure in one scenario does not stop the
// scenarios after it.
TEST_F(PipelineScenarioTest, StartingRuleKeepsEachDirectionInOrder) {
    for (const Scenario& s : kStartingRule) Play(s);
}

TEST_F(PipelineScenarioTest, ExclusiveSectionLetsOnlyItsOwnerThrough) {
    for (const Scenario& s : kExclusive) Play(s);
}

TEST_F(PipelineScenarioTest, CancelTakesOutOnlyTheRequestersMatchingRequests) {
    for (const Scenario& s : kCancel) Play(s);
}

}  // namespace
}  // namespace linkhost
