// The COMMTIMEOUTS read and write rules on a clock of the test's own: which plan each
// combination gives, and when a read under that plan ends.
#include "kova/io/comm_rules.h"

#include <gtest/gtest.h>

#include "kova/testsupport/TempRoot.h"

namespace kova::io {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class CommRulesTest : public testsupport::RootedTest {};

struct PlanCase {
    const char* name;
    CommTimeouts timeouts;
    std::uint32_t length;
    ReadMode mode;
    std::optional<std::uint32_t> totalMs;
    std::optional<std::uint32_t> intervalMs;
};

// Each row pairs read timeouts and a length with the plan expected from planRead. Timeout fields
// go interval, total multiplier, total constant, then the two write values, so {0, 10, 100, 0, 0}
// over 5 bytes gives a total of 10 * 5 + 100 = 150. In the saturating row, kMaxDword * 7 +
// kMaxDword does not wrap but stays at kMaxDword.
TEST_F(CommRulesTest, EachCombinationOfReadTimeoutsGivesItsPlan) {
    const PlanCase cases[] = {
        {"all zero: wait for the count", {0, 0, 0, 0, 0}, 10, ReadMode::WaitForCount, {}, {}},
        {"interval infinite, rest zero: at once",
         {kMaxDword, 0, 0, 0, 0},
         10,
         ReadMode::ReturnAtOnce,
         {},
         {}},
        {"first byte or constant",
         {kMaxDword, kMaxDword, 250, 0, 0},
         10,
         ReadMode::FirstBytesOrConstant,
         250u,
         {}},
        {"constant just below infinite",
         {kMaxDword, kMaxDword, 0xFFFFFFFEu, 0, 0},
         10,
         ReadMode::FirstBytesOrConstant,
         0xFFFFFFFEu,
         {}},
        {"total = multiplier * n + constant",
         {0, 10, 100, 0, 0},
         5,
         ReadMode::WaitForCount,
         150u,
         {}},
        {"interval only", {40, 0, 0, 0, 0}, 5, ReadMode::WaitForCount, {}, 40u},
        {"interval and total", {65535, 0, 500, 0, 0}, 5, ReadMode::WaitForCount, 500u, 65535u},
        {"total saturates",
         {0, kMaxDword, kMaxDword, 0, 0},
         7,
         ReadMode::WaitForCount,
         kMaxDword,
         {}},
        {"interval infinite with a total acts as a total",
         {kMaxDword, 0, 100, 0, 0},
         5,
         ReadMode::WaitForCount,
         100u,
         {}},
    };
    // SCOPED_TRACE puts the row's name on any failed expectation, so a failure points at its row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadPlan plan = planRead(c.timeouts, c.length);
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(plan.totalMs, c.totalMs);
        EXPECT_EQ(plan.intervalMs, c.intervalMs);
    }
}

// All-zero write timeouts set no limit at all (nullopt). A zero length leaves only the constant,
// and 100 * 14 + 100 gives 1500.
TEST_F(CommRulesTest, WriteTimeoutIsMultiplierTimesLengthPlusConstant) {
    EXPECT_EQ(planWrite({0, 0, 0, 0, 0}, 100), std::nullopt);
    EXPECT_EQ(planWrite({0, 0, 0, 100, 100}, 14), 1500u);
    EXPECT_EQ(planWrite({0, 0, 0, 0, 7}, 0), 7u);
}

// A read of `length` under `timeouts`: bytes arrive at the given offsets from the start; the
// read ends when the rules say so, at the returned time with the returned count.
struct Arrival {
    // Offset from the read's start; the script only computes instants from it and never sleeps.
    Ms at;
    std::uint32_t count;
};

struct ReadEnd {
    std::optional<Ms> at;  // nullopt: still waiting at the end of the script
    // Bytes counted when the read ended, or so far if it is still waiting.
    std::uint32_t received;
};

// Plays the arrivals through a ReadProgress in offset order and reports when and with how many
// bytes the read ends. With waitingAtStart the first arrival's bytes are already queued when the
// read starts, so they are fed at `start` and its offset is ignored.
ReadEnd runRead(const CommTimeouts& timeouts, std::uint32_t length,
                std::initializer_list<Arrival> arrivals, bool waitingAtStart = false) {
    const auto start = Clock::now();
    ReadProgress progress(planRead(timeouts, length), length, start);
    auto at = [&](Ms offset) { return start + offset; };
    // Bytes already there go in at the start before the drained check. Without them, onDrained
    // decides at once whether an empty read ends, as in the ReturnAtOnce mode at 0 ms with 0
    // bytes.
    if (waitingAtStart) {
        const auto& first = *arrivals.begin();
        if (progress.onBytes(first.count, start) || progress.onDrained())
            return {0ms, progress.received()};
    } else if (progress.onDrained()) {
        return {0ms, 0};
    }
    // Skips the first arrival when it was already fed at the start.
    for (auto it = arrivals.begin() + (waitingAtStart ? 1 : 0); it != arrivals.end(); ++it) {
        // A deadline passed before this arrival ends the read at the deadline, and the late bytes
        // are not counted. In "total, too late", 4 bytes at 200 ms come after the 150 ms deadline,
        // which gives {150ms, 1}.
        if (progress.expired(at(it->at)))
            return {std::chrono::duration_cast<Ms>(*progress.deadline() - start),
                    progress.received()};
        if (progress.onBytes(it->count, at(it->at)) || progress.onDrained())
            return {it->at, progress.received()};
    }
    // After the script, a pending deadline is when the read would end. For example, interval 50
    // after 3 bytes at 10 ms gives 60 ms. Without a deadline the read is still waiting.
    if (auto d = progress.deadline())
        return {std::chrono::duration_cast<Ms>(*d - start), progress.received()};
    return {std::nullopt, progress.received()};
}

TEST_F(CommRulesTest, ReadsEndAsTheRulesSay) {
    const CommTimeouts waitAll{0, 0, 0, 0, 0};
    const CommTimeouts atOnce{kMaxDword, 0, 0, 0, 0};
    const CommTimeouts firstOrConstant{kMaxDword, kMaxDword, 200, 0, 0};
    const CommTimeouts total{0, 10, 100, 0, 0};  // 150 ms for 5 bytes
    const CommTimeouts interval{50, 0, 0, 0, 0};

    struct Case {
        const char* name;
        ReadEnd got;
        ReadEnd want;
    };
    // For the interval rows, each arrival re-arms 50 ms. Pieces at 0, 30 and 70 ms stay inside it
    // and end at 70 + 50 = 120 ms with 6 bytes. A gap from 0 to 80 ms expires at 50 ms with 2
    // bytes.
    const Case cases[] = {
        {"all zero, in pieces: when the count is in",
         runRead(waitAll, 4, {{0ms, 2}, {60ms, 2}}),
         {60ms, 4}},
        {"all zero, never", runRead(waitAll, 4, {}), {std::nullopt, 0}},
        {"at once, nothing there", runRead(atOnce, 4, {}), {0ms, 0}},
        {"at once, some there", runRead(atOnce, 4, {{0ms, 2}}, true), {0ms, 2}},
        {"first or constant, never", runRead(firstOrConstant, 4, {}), {200ms, 0}},
        {"first or constant, late", runRead(firstOrConstant, 4, {{50ms, 1}}), {50ms, 1}},
        {"first or constant, early", runRead(firstOrConstant, 4, {{0ms, 3}}, true), {0ms, 3}},
        {"total, never", runRead(total, 5, {}), {150ms, 0}},
        {"total, in pieces then quiet", runRead(total, 5, {{0ms, 2}, {50ms, 2}}), {150ms, 4}},
        {"total, all early", runRead(total, 5, {{0ms, 5}}, true), {0ms, 5}},
        {"total, too late", runRead(total, 5, {{20ms, 1}, {200ms, 4}}), {150ms, 1}},
        {"interval, never: no timer before the first byte",
         runRead(interval, 10, {}),
         {std::nullopt, 0}},
        {"interval, pause after some", runRead(interval, 10, {{10ms, 3}}), {60ms, 3}},
        {"interval, pieces inside the interval",
         runRead(interval, 10, {{0ms, 2}, {30ms, 2}, {70ms, 2}}),
         {120ms, 6}},
        {"interval, pause too long", runRead(interval, 10, {{0ms, 2}, {80ms, 2}}), {50ms, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.at, c.want.at);
        EXPECT_EQ(c.got.received, c.want.received);
    }
}

}  // namespace
}  // namespace kova::io
