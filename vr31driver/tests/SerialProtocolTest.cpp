// The serial exchanges on a scripted byte stream: handshake, attempts and their time-outs,
// XON/XOFF, reply checks, the long reply, the wait for XON/XOFF and the download exchange.
#include <gtest/gtest.h>

#include <thread>

#include "FakeTransport.h"
#include "kova/sim/vr31/ModuleCodec.h"
#include "kova/testsupport/TempRoot.h"
#include "link/SerialProtocol.h"

namespace kova::vr31 {
namespace {

using test::Bytes;
using test::FakeTransport;
using test::Op;
namespace sim = kova::sim::vr31;

// DLE ACK acknowledges a request frame, and DLE ENQ asks the module for its reply.
const Bytes kAck{0x10, 0x06};
const Bytes kEnquiry{0x10, 0x05};

// A reply payload has seven header bytes starting with the status, then the data, so three data
// bytes make ten.
Bytes headerPayload(char status, const Bytes& data = {}) {
    return sim::replyPayload(status, 0, 0x0080, 0x0003, data);
}

// A module that acknowledges every frame and answers the enquiry with `reply`.
void answerWith(FakeTransport& t, Bytes reply) {
    // Every write is answered: the enquiry with the given reply, anything else with DLE ACK.
    t.module = [reply](FakeTransport& self, const Bytes& written) {
        self.feed(written == kEnquiry ? reply : kAck);
    };
}

class SerialProtocolTest : public kova::testsupport::RootedTest {
  protected:
    // Each call resets count_, so a failed exchange can be checked for leaving it at 0.
    int exchange(char command, unsigned timeoutMs, const Bytes& data = {}) {
        count_ = 0;
        return protocol_.exchange(Request{static_cast<std::uint8_t>(command), data, timeoutMs, {}},
                                  out_, count_);
    }
    Bytes payload() const { return Bytes(out_.begin(), out_.begin() + static_cast<long>(count_)); }

    FakeTransport t_;
    SerialProtocol protocol_{t_};
    std::array<std::uint8_t, 2048> out_{};
    std::size_t count_ = 0;
};

TEST_F(SerialProtocolTest, ShortExchangeReadsWithTheTimeOutsOfEachStep) {
    answerWith(t_, sim::replyFrame('A', headerPayload('s', {1, 2, 3})));
    ASSERT_EQ(exchange('A', 2000), kOk);
    EXPECT_EQ(payload(), headerPayload('s', {1, 2, 3}));
    // The steps are: the 14-byte request with 1000 ms, its acknowledgement with 1000 ms, the
    // enquiry with 500 ms, and DLE STX with the command's 2000 ms. Then come the two length bytes
    // with 500 ms, the command, 10 payload bytes and DLE ETX (13 bytes) with 3000 ms, and the
    // checksum byte with 500 ms.
    const std::vector<Op> expected{
        {Op::Write, 14, 1000, true},   {Op::ReadExact, 2, 1000, true},
        {Op::Write, 2, 500, true},     {Op::ReadExact, 2, 2000, true},
        {Op::ReadExact, 2, 500, true}, {Op::ReadExact, 10 + 1 + 2, 3000, true},
        {Op::ReadExact, 1, 500, true},
    };
    EXPECT_EQ(t_.ops(), expected);
    ASSERT_EQ(t_.written().size(), 2u);
    EXPECT_EQ(t_.written()[1], kEnquiry);
}

// For Q the acknowledgement read waits the command time-out of 3000 ms instead of 1000.
TEST_F(SerialProtocolTest, TheAcknowledgementOfQWaitsTheCommandTimeOut) {
    answerWith(t_, sim::replyFrame('Q', headerPayload('s')));
    ASSERT_EQ(exchange('Q', 3000), kOk);
    EXPECT_EQ(t_.ops()[1], (Op{Op::ReadExact, 2, 3000, true}));
}

TEST_F(SerialProtocolTest, ASilentModuleGetsThreeAttemptsOfGrowingTimeOut) {
    EXPECT_EQ(exchange('A', 2000), kFail);
    // Attempts wait 1000, 1250 and 1500 ms, 250 more each time, and the exchange gives up after
    // the third missing acknowledgement.
    const std::vector<Op> expected{
        {Op::Write, 14, 1000, true}, {Op::ReadExact, 2, 1000, false},
        {Op::Write, 14, 1250, true}, {Op::ReadExact, 2, 1250, false},
        {Op::Write, 14, 1500, true}, {Op::ReadExact, 2, 1500, false},
    };
    EXPECT_EQ(t_.ops(), expected);
    // The fake clock advances by each failed read's full time-out, 3750 ms in all.
    EXPECT_EQ(t_.virtualMs(), 1000u + 1250u + 1500u);
    const auto frames = t_.written();
    EXPECT_EQ(frames[0], frames[1]);  // the unchanged frame is sent again
    EXPECT_EQ(frames[1], frames[2]);
}

TEST_F(SerialProtocolTest, XoffOrXonInsteadOfTheAcknowledgementEndsAtOnce) {
    // DLE XOFF (0x13) or DLE XON (0x11) where DLE ACK is expected returns the matching result at
    // once.
    for (auto [second, result] : {std::pair{0x13, kXoffResult}, std::pair{0x11, kXonResult}}) {
        FakeTransport t;
        SerialProtocol p(t);
        t.module = [second](FakeTransport& self, const Bytes&) {
            self.feed({0x10, static_cast<std::uint8_t>(second)});
        };
        std::size_t n = 0;
        EXPECT_EQ(p.exchange(Request{'V', {}, 2000, {}}, out_, n), result);
        EXPECT_EQ(t.written().size(), 1u) << "no second attempt and no enquiry";
    }
}

TEST_F(SerialProtocolTest, OtherBytesAtTheAcknowledgementSleepAndTryAgain) {
    int frames = 0;
    const Bytes reply = sim::replyFrame('A', headerPayload('s'));
    t_.module = [&](FakeTransport& self, const Bytes& written) {
        if (written == kEnquiry) return self.feed(reply);
        // DLE NAK answers the first frame, and DLE ACK the later ones.
        self.feed(++frames == 1 ? Bytes{0x10, 0x15} : kAck);
    };
    ASSERT_EQ(exchange('A', 2000), kOk);
    // The unexpected answer costs a 100 ms pause, then the second attempt with its 1250 ms
    // time-out.
    EXPECT_EQ(t_.ops()[2], (Op{Op::Pause, 0, 100, true}));
    EXPECT_EQ(t_.ops()[3], (Op{Op::Write, 14, 1250, true}));
}

TEST_F(SerialProtocolTest, AFailedEnquirySleepsAndResendsTheRequest) {
    int enquiries = 0;
    // Only the first enquiry write is refused.
    t_.refuseWrite = [&](const Bytes& b) { return b == kEnquiry && ++enquiries == 1; };
    answerWith(t_, sim::replyFrame('A', headerPayload('s')));
    ASSERT_EQ(exchange('A', 2000), kOk);
    const auto ops = t_.ops();
    // The refused enquiry leads to the pause and a whole new attempt, which resends the same
    // request frame.
    EXPECT_EQ(ops[2], (Op{Op::Write, 2, 500, false}));
    EXPECT_EQ(ops[3], (Op{Op::Pause, 0, 100, true}));
    EXPECT_EQ(ops[4], (Op{Op::Write, 14, 1250, true}));
    EXPECT_EQ(t_.written()[0], t_.written()[1]);
}

TEST_F(SerialProtocolTest, AFailedRequestWriteTriesAgainAtOnce) {
    int frames = 0;
    t_.refuseWrite = [&](const Bytes& b) { return b != kEnquiry && ++frames == 1; };
    answerWith(t_, sim::replyFrame('A', headerPayload('s')));
    ASSERT_EQ(exchange('A', 2000), kOk);
    // A refused request write moves to the next attempt with no pause.
    EXPECT_EQ(t_.ops()[0], (Op{Op::Write, 14, 1000, false}));
    EXPECT_EQ(t_.ops()[1], (Op{Op::Write, 14, 1250, true}));
}

TEST_F(SerialProtocolTest, XoffOrXonInPlaceOfTheReplyEndTheExchange) {
    for (auto [second, result] : {std::pair{0x13, kXoffResult}, std::pair{0x11, kXonResult}}) {
        // The request is acknowledged, and these two bytes arrive after the enquiry in place of
        // DLE STX.
        answerWith(t_, Bytes{0x10, static_cast<std::uint8_t>(second)});
        EXPECT_EQ(exchange('Q', 3000), result);
    }
}

TEST_F(SerialProtocolTest, BrokenRepliesFail) {
    const Bytes good = sim::replyFrame('A', headerPayload('s', {9, 9}));
    struct Case {
        const char* what;
        Bytes reply;
    };
    Bytes badSum = good;
    badSum.back() ^= 0x01;
    Bytes otherCommand = sim::replyFrame('V', headerPayload('s', {9, 9}));
    Bytes noEtx = good;
    // The byte before the checksum holds ETX.
    noEtx[good.size() - 2] = 0x04;
    Bytes tooLong = good;
    tooLong[2] = 0xFA;  // L = 2042: L + 7 > 2048
    tooLong[3] = 0x07;
    Bytes zeroLength{0x10, 0x02, 0x00, 0x00, 'A', 0x10, 0x03, 0x00};
    const Case cases[] = {
        {"bad checksum", badSum},
        {"other command echoed", otherCommand},
        {"no DLE ETX after the payload", noEtx},
        {"longer than 2048 bytes", tooLong},
        {"cut short", Bytes(good.begin(), good.end() - 3)},
        {"no frame start", Bytes(good.begin() + 1, good.end())},
        {"zero length", zeroLength},
    };
    for (const Case& c : cases) {
        answerWith(t_, c.reply);
        EXPECT_EQ(exchange('A', 2000), kFail) << c.what;
        // Nothing reaches the caller unless the whole reply checks out.
        EXPECT_EQ(count_, 0u) << c.what;
    }
}

TEST_F(SerialProtocolTest, ARequestOf242BytesSendsNothing) {
    // 242 data bytes would make a 256-byte frame, so nothing reaches the transport, while 241 give
    // 255.
    EXPECT_EQ(exchange('W', 50, Bytes(242, 1)), kFail);
    EXPECT_TRUE(t_.ops().empty());
    answerWith(t_, sim::replyFrame('W', headerPayload('s')));
    EXPECT_EQ(exchange('W', 50, Bytes(241, 1)), kOk);
    EXPECT_EQ(t_.written()[0].size(), 255u);
}

TEST_F(SerialProtocolTest, AReplyLargerThanTheCallersBufferIsRefused) {
    // The payload is 7 + 100 = 107 bytes against a 50-byte buffer.
    answerWith(t_, sim::replyFrame('A', headerPayload('s', Bytes(100, 7))));
    std::array<std::uint8_t, 50> small{};
    std::size_t n = 0;
    EXPECT_EQ(protocol_.exchange(Request{'A', {}, 2000, {}}, small, n), kFail);
    EXPECT_EQ(n, 0u);
}

TEST_F(SerialProtocolTest, LongReplyArrivesInPiecesIntoTheCallersBuffer) {
    // 5000 data bytes force the reply across several 2048-byte reads.
    Bytes image(5000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    const Bytes payloadBytes = headerPayload('s', image);
    answerWith(t_, sim::replyFrame('5', payloadBytes));
    std::vector<std::uint8_t> buffer(payloadBytes.size() + 8);  // the whole frame: L + 7
    std::size_t n = 0;
    const Bytes channel{'0'};
    ASSERT_EQ(protocol_.exchangeLong(Request{'5', channel, 10000, {}}, buffer, n), kOk);
    ASSERT_EQ(n, payloadBytes.size());
    EXPECT_TRUE(std::equal(payloadBytes.begin(), payloadBytes.end(), buffer.begin()));
    const std::size_t rest = payloadBytes.size() + 3;  // after the 5 header bytes: L + 2
    // The one-byte channel goes in a 15-byte frame, and 500 ms covers the acknowledgement and the
    // enquiry. DLE STX and the 3-byte head (length and command) share the 10000 ms command
    // time-out. The rest, L + 2 = 5007 + 3 = 5010 bytes, comes in 1000 ms reads of 2048, 2048 and
    // 914.
    const std::vector<Op> expected{
        {Op::Write, 15, 500, true},        {Op::ReadExact, 2, 500, true},
        {Op::Write, 2, 500, true},         {Op::ReadExact, 2, 10000, true},
        {Op::ReadExact, 3, 10000, true},   {Op::ReadExact, 2048, 1000, true},
        {Op::ReadExact, 2048, 1000, true}, {Op::ReadExact, rest - 4096, 1000, true},
    };
    EXPECT_EQ(t_.ops(), expected);
}

TEST_F(SerialProtocolTest, ALongReplyThatDoesNotFitIsRefusedAfterItsHeader) {
    // The payload of 7 + 3000 = 3007 bytes cannot fit the 3000-byte buffer. L in the head shows
    // this, so no body read follows.
    answerWith(t_, sim::replyFrame('5', headerPayload('s', Bytes(3000, 1))));
    std::vector<std::uint8_t> buffer(3000);
    std::size_t n = 0;
    const Bytes channel{'1'};
    EXPECT_EQ(protocol_.exchangeLong(Request{'5', channel, 10000, {}}, buffer, n), kFail);
    EXPECT_EQ(t_.ops().back(), (Op{Op::ReadExact, 3, 10000, true}));
}

TEST_F(SerialProtocolTest, TheLongReplysHeadComesWithinOneCommandTimeOut) {
    struct Case {
        const char* what;
        std::uint32_t startMs;  // after the enquiry: DLE STX
        std::uint32_t restMs;   // after the enquiry: the rest of the frame
        int result;
    };
    // Both cases start the frame at 6000 ms, leaving 10000 - 6000 = 4000 ms for the rest of the
    // head. At 9000 ms it arrives in time; at 14000 ms it is too late, and the exchange fails at
    // 10000 ms.
    const Case cases[] = {{"the head within the time-out", 6000, 9000, kOk},
                          {"the head's last bytes after it", 6000, 14000, kFail}};
    const Bytes frame = sim::replyFrame('5', headerPayload('s', Bytes(10, 1)));
    const Bytes channel{'0'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport t;
        SerialProtocol protocol{t};
        t.module = [&](FakeTransport& self, const Bytes& written) {
            if (written != kEnquiry) return self.feed(kAck);
            self.feedLater(c.startMs, Bytes(frame.begin(), frame.begin() + 2));
            self.feedLater(c.restMs, Bytes(frame.begin() + 2, frame.end()));
        };
        std::vector<std::uint8_t> buffer(frame.size());
        std::size_t n = 0;
        EXPECT_EQ(protocol.exchangeLong(Request{'5', channel, 10000, {}}, buffer, n), c.result);
        // The read of the head's last three bytes has what is left of the command time-out.
        const auto ops = t.ops();
        const bool ok = c.result == kOk;
        EXPECT_NE(std::find(ops.begin(), ops.end(), Op{Op::ReadExact, 3, 4000, ok}), ops.end());
        if (!ok) {
            EXPECT_EQ(t.virtualMs(), 10000u) << "one command time-out, not two";
        }
    }
}

TEST_F(SerialProtocolTest, WaitForXonOrXoff) {
    struct Case {
        Bytes line;
        int result;
    };
    // Only DLE followed by XON or XOFF counts; DLE DC2, the two bytes in reverse order and silence
    // all fail.
    const Case cases[] = {{{0x10, 0x11}, kXonResult},
                          {{0x10, 0x13}, kXoffResult},
                          {{0x10, 0x12}, kFail},
                          {{0x11, 0x10}, kFail},
                          {{}, kFail}};
    for (const Case& c : cases) {
        FakeTransport t;
        SerialProtocol p(t);
        t.feed(c.line);
        EXPECT_EQ(p.waitXonXoff(700), c.result);
        // The first read takes one byte with the given time-out and fails only on the empty line.
        EXPECT_EQ(t.ops().front(), (Op{Op::ReadExact, 1, 700, !c.line.empty()}));
    }
}

class SerialDownloadTest : public SerialProtocolTest {
  protected:
    // Like exchange, but through exchangeDownload, which uses the CRC-checked download frames.
    int download(std::uint8_t command, const Bytes& data, unsigned timeoutMs) {
        count_ = 0;
        return protocol_.exchangeDownload(Request{command, data, timeoutMs, {}}, out_, count_);
    }
};

TEST_F(SerialDownloadTest, StartWaitsForDc2ThenSendsItsFrame) {
    t_.feed({0x00, 0x41, 0x10, 0x12});  // noise, then DLE DC2
    t_.module = [](FakeTransport& self, const Bytes&) { self.feed({0x06}); };
    const Bytes length{0x00, 0x10, 0x00, 0x00};
    // Start (0x1E) waits for DLE DC2 before sending its frame. Its first read takes two bytes with
    // the command's 60000 ms, the next takes one byte with 1000 ms, and the noise is passed over.
    ASSERT_EQ(download(0x1E, length, 60000), kOk);
    // A lone ACK byte as the answer gives the payload s, 0, 0.
    EXPECT_EQ(payload(), (Bytes{'s', 0, 0}));
    ASSERT_EQ(t_.written().size(), 1u);
    // The written frame is 4 data + 9 = 13 bytes, sent with a 300 ms time-out.
    EXPECT_EQ(t_.written()[0], sim::downloadFrame(0x1E, length));
    const auto ops = t_.ops();
    EXPECT_EQ(ops[0], (Op{Op::ReadExact, 2, 60000, true}));
    EXPECT_EQ(ops[1], (Op{Op::ReadExact, 1, 1000, true}));
    EXPECT_EQ(ops[3], (Op{Op::Write, 13, 300, true}));
}

TEST_F(SerialDownloadTest, StartGivesUpAfterTwentyBytesWithoutDc2) {
    t_.feed(Bytes(30, 0x55));
    EXPECT_EQ(download(0x1E, {}, 60000), kFail);
    EXPECT_TRUE(t_.written().empty());
}

TEST_F(SerialDownloadTest, EndWantsAckThenDc2) {
    t_.module = [](FakeTransport& self, const Bytes&) { self.feed({0x06, 0x10, 0x12}); };
    ASSERT_EQ(download(0x1D, {}, 60000), kOk);
    EXPECT_EQ(t_.written()[0], (Bytes{0x10, 0x02, 0x01, 0x00, 0x1D, 0x10, 0x03, 0x48, 0x24}));
    EXPECT_EQ(payload(), (Bytes{'s', 0, 0}));

    // ACK without the DLE DC2 behind it fails the end command.
    t_.module = [](FakeTransport& self, const Bytes&) { self.feed({0x06}); };
    EXPECT_EQ(download(0x1D, {}, 60000), kFail);
}

TEST_F(SerialDownloadTest, FramedAnswersAreCheckedByTheirCrc) {
    const Bytes answer = sim::downloadFrame(0x1C, Bytes{'e', 0x01, 0x00});
    t_.module = [answer](FakeTransport& self, const Bytes&) { self.feed(answer); };
    // Three data bytes + 9 make a 12-byte frame, written with 500 ms. The answer is itself a
    // download frame whose CRC and command are checked, and its payload is returned.
    ASSERT_EQ(download(0x1C, Bytes{'S', '0', 0x01}, 1000), kOk);
    EXPECT_EQ(payload(), (Bytes{'e', 0x01, 0x00}));
    EXPECT_EQ(t_.ops()[0], (Op{Op::Write, 12, 500, true}));

    Bytes broken = answer;
    // One flipped CRC bit fails the exchange.
    broken.back() ^= 0x40;
    t_.module = [broken](FakeTransport& self, const Bytes&) { self.feed(broken); };
    EXPECT_EQ(download(0x1C, Bytes{'S'}, 1000), kFail);

    const Bytes otherCommand = sim::downloadFrame(0x1E, Bytes{'s', 0, 0});
    t_.module = [otherCommand](FakeTransport& self, const Bytes&) { self.feed(otherCommand); };
    EXPECT_EQ(download(0x1C, Bytes{'S'}, 1000), kFail);
}

TEST_F(SerialDownloadTest, OtherCommandsOnlyAwaitTheAnswer) {
    // Command 0x1F writes nothing and only reads the single answer byte.
    t_.feed({0x06});
    EXPECT_EQ(download(0x1F, {}, 1000), kOk);
    EXPECT_TRUE(t_.written().empty());
}

TEST_F(SerialProtocolTest, AStopEndsAWaitAtOnceAndNoAttemptFollows) {
    // With nothing fed, the fake's reads block until a stop is requested.
    t_.blockWhenEmpty = true;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point stopped;
    int result = -1;
    std::thread worker([&] {
        result = exchange('A', 2000);
        done = true;
    });
    // The stop comes while the first acknowledgement read waits.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return t_.waiting(); }));
    stopped = std::chrono::steady_clock::now();
    t_.requestStop();
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return done.load(); }));
    const auto took = std::chrono::steady_clock::now() - stopped;
    worker.join();
    EXPECT_EQ(result, kFail);
    // Only the first request frame was written, so the stop ends the exchange with no further
    // attempt.
    EXPECT_EQ(t_.written().size(), 1u);
    EXPECT_LT(took, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace kova::vr31
