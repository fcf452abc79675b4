// The read time-out rules on a real line, with data early, late, in pieces and never. Timing
// matters here, so these run apart from the other serial tests (label "slow").
#include <gtest/gtest.h>

#include <string>

#include "SerialTesting.h"

namespace kova::io {
namespace {

using namespace kova::io::testing;
using ::testing::ValuesIn;
using ::testing::WithParamInterface;
using Ms = std::chrono::milliseconds;

// The read time-out rules on the line. The client writes `send`; the echo device answers after
// `delay` in pieces of `piece` bytes `gap` apart ("late", "in pieces"), or the bytes are on the
// line before the read starts ("early"), or nothing comes ("never").
struct TimeoutCase {
    const char* name;
    CommTimeouts timeouts;
    std::uint32_t length;
    std::string send;
    bool early;
    Ms delay;
    std::size_t piece;
    Ms gap;
    std::optional<std::uint32_t> bytes;  // nullopt: still pending after `atLeast`
    Ms atLeast;
    Ms atMost;
};

class SerialTimeoutTest : public SerialIoTest, public WithParamInterface<TimeoutCase> {};

TEST_P(SerialTimeoutTest, ReadEndsAsTheRulesSay) {
    const TimeoutCase& c = GetParam();
    open({.port = kPort, .echo = true, .delay = c.delay, .pieceSize = c.piece, .pieceGap = c.gap});
    ASSERT_TRUE(setCommTimeouts(line_, c.timeouts));
    Completion writing(line_, Style::Event);
    if (!c.send.empty()) {
        std::string out = c.send;
        ASSERT_TRUE(
            started(writeFile(line_, out.data(), out.size(), nullptr, &writing.overlapped)));
        ASSERT_TRUE(writing.wait());
        if (c.early) waitForWaiting(out.size());
    }
    std::string in(c.length, '\0');
    Completion reading(line_, Style::Event);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(started(readFile(line_, in.data(), c.length, nullptr, &reading.overlapped)));
    const auto done = reading.wait(c.bytes ? c.atMost + 2s : c.atLeast);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!c.bytes) {
        EXPECT_FALSE(done) << "completed with " << done->bytes << " bytes";
        EXPECT_TRUE(cancelIo(line_));
        const auto cancelled = reading.wait();
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(cancelled->status, err::kOperationAborted);
        return;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 0u);
    EXPECT_EQ(done->bytes, *c.bytes);
    EXPECT_EQ(in.substr(0, done->bytes), c.send.substr(0, done->bytes));
    EXPECT_GE(took, c.atLeast - 5ms);
    EXPECT_LE(took, c.atMost);
}

constexpr CommTimeouts kWaitAll{0, 0, 0, 0, 0};
constexpr CommTimeouts kAtOnce{kMaxDword, 0, 0, 0, 0};
constexpr CommTimeouts kFirstOr400{kMaxDword, kMaxDword, 400, 0, 0};
constexpr CommTimeouts kTotal150For5{0, 10, 100, 0, 0};

constexpr CommTimeouts kTotal400For5{0, 60, 100, 0, 0};
constexpr CommTimeouts kInterval60{60, 0, 0, 0, 0};
constexpr CommTimeouts kInterval150{150, 0, 0, 0, 0};

// Margins are wide (a busy machine delays the echo device and the service thread alike): upper
// bounds catch a rule that waits for the wrong thing, and pieces are far enough apart that late
// delivery cannot merge them across a deadline. Lower bounds are only those the rule guarantees
// from the start of the read (the device may have answered before the read began).

const TimeoutCase kTimeoutCases[] = {
    {"WaitAllEarly", kWaitAll, 4, "abcd", true, 0ms, 0, 0ms, 4, 0ms, 1s},
    {"WaitAllInPieces", kWaitAll, 4, "abcd", false, 0ms, 2, 80ms, 4, 0ms, 1s},
    {"WaitAllNever", kWaitAll, 4, "", false, 0ms, 0, 0ms, {}, 150ms, 0ms},
    {"AtOnceNothing", kAtOnce, 4, "", false, 0ms, 0, 0ms, 0, 0ms, 300ms},
    {"AtOnceEarly", kAtOnce, 8, "ab", true, 0ms, 0, 0ms, 2, 0ms, 300ms},
    {"FirstOrConstantNever", kFirstOr400, 4, "", false, 0ms, 0, 0ms, 0, 400ms, 2s},
    {"FirstOrConstantLate", kFirstOr400, 4, "ab", false, 80ms, 0, 0ms, 2, 0ms, 390ms},
    {"FirstOrConstantEarly", kFirstOr400, 4, "abc", true, 0ms, 0, 0ms, 3, 0ms, 390ms},
    {"TotalNever", kTotal150For5, 5, "", false, 0ms, 0, 0ms, 0, 150ms, 1s},
    {"TotalInPiecesTooSlow", kTotal400For5, 5, "abcde", false, 0ms, 2, 250ms, 4, 400ms, 2s},
    {"TotalLateButInTime", kTotal400For5, 5, "abcde", false, 60ms, 0, 0ms, 5, 0ms, 390ms},
    {"IntervalNeverStarts", kInterval60, 10, "", false, 0ms, 0, 0ms, {}, 150ms, 0ms},
    {"IntervalPiecesWithinIt", kInterval150, 10, "abcdef", false, 0ms, 2, 20ms, 6, 150ms, 2s},

    {"IntervalPauseTooLong", kInterval60, 10, "abcd", false, 0ms, 2, 400ms, 2, 60ms, 390ms},
};

INSTANTIATE_TEST_SUITE_P(Rules, SerialTimeoutTest, ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::io
