// The USB exchanges on scripted transfers: handshake, attempts, sleeps, the reply accumulated
// from transfers, XON/XOFF, the stop request and the refusal of downloads.
#include <gtest/gtest.h>

#include <thread>

#include "FakeTransport.h"
#include "kova/sim/vr31/ModuleCodec.h"
#include "kova/testsupport/TempRoot.h"
#include "link/UsbProtocol.h"

namespace kova::vr31 {
namespace {

using test::Bytes;
using test::FakeTransport;
using test::Op;
namespace sim = kova::sim::vr31;

// The two bytes the fake module sends back for every write that is not the enquiry. The XON and
// XOFF cases also use them as the normal acknowledgement.
const Bytes kAck{0x10, 0x06};
// answerWith compares each whole write with these bytes to tell the request for the reply apart
// from command frames.
const Bytes kEnquiry{0x10, 0x05};

// Only the status and the data vary between tests. The three fixed numbers are the same in the
// scripted reply and in the expected payload, so payload() can be compared with a second call.
Bytes headerPayload(char status, const Bytes& data = {}) {
    return sim::replyPayload(status, 0x1234, 0x0080, 0x0008, data);
}

// Acknowledges every frame and answers the enquiry with the reply cut into transfers.
void answerWith(FakeTransport& t, std::vector<Bytes> transfers) {
    // The vector is captured by value, so the script outlives this call. The enquiry queues every
    // piece in order as separate transfers; any other write gets a single kAck transfer.
    t.module = [transfers](FakeTransport& self, const Bytes& written) {
        if (written != kEnquiry) return self.feedTransfer(kAck);
        for (const Bytes& piece : transfers) self.feedTransfer(piece);
    };
}

// Cuts the frame into consecutive pieces of `piece` bytes with a shorter last one, e.g. 1000 bytes
// at 512 gives 512 and 488. `piece` must be non-zero.
std::vector<Bytes> split(const Bytes& frame, std::size_t piece) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < frame.size(); i += piece)
        out.emplace_back(frame.begin() + static_cast<long>(i),
                         frame.begin() + static_cast<long>(std::min(frame.size(), i + piece)));
    return out;
}

class UsbProtocolTest : public kova::testsupport::RootedTest {
  protected:
    // Resets count_ first, so payload() only shows what this exchange wrote into out_.
    int exchange(char command, unsigned timeoutMs, const Bytes& data = {}) {
        count_ = 0;
        return protocol_.exchange(Request{static_cast<std::uint8_t>(command), data, timeoutMs, {}},
                                  out_, count_);
    }
    // The bytes the protocol placed at the front of out_, as counted in count_.
    Bytes payload() const { return Bytes(out_.begin(), out_.begin() + static_cast<long>(count_)); }

    FakeTransport t_;
    UsbProtocol protocol_{t_};
    std::array<std::uint8_t, 2048> out_{};
    std::size_t count_ = 0;
};

// An Op is kind, size, timeout and success. The first three ops show the flow: a 14-byte command
// frame, a read of up to 512 bytes for the acknowledgement, then the 2-byte enquiry. Each uses the
// 500 ms first-attempt timeout, not the 5000 ms command timeout.
TEST_F(UsbProtocolTest, ReplyIsAccumulatedFromTransfersOfAtMost512Bytes) {
    const Bytes data(1500, 0x10);  // DLE bytes everywhere: no stuffing, the length decides
    const Bytes frame = sim::replyFrame('G', headerPayload('s', data));
    answerWith(t_, split(frame, 512));
    ASSERT_EQ(exchange('G', 5000), kOk);
    EXPECT_EQ(payload(), headerPayload('s', data));
    for (const Op& op : t_.ops()) {
        if (op.kind == Op::ReadTransfer) {
            EXPECT_LE(op.size, 512u);
        }
    }
    const auto ops = t_.ops();
    EXPECT_EQ(ops[0], (Op{Op::Write, 14, 500, true}));
    EXPECT_EQ(ops[1], (Op{Op::ReadTransfer, 512, 500, true}));
    EXPECT_EQ(ops[2], (Op{Op::Write, 2, 500, true}));
}

// Byte 511 follows the DLE ETX, so the tail of the first transfer looks like a finished frame. The
// exchange still has to read the second transfer and return all 600 data bytes.
TEST_F(UsbProtocolTest, DleEtxInsideTheDataAtATransferEndDoesNotEndTheReply) {
    // The data start at frame byte 12; put DLE ETX at bytes 509 and 510, the third- and
    // second-last bytes of the first 512-byte transfer.
    Bytes data(600, 0x55);
    // 509 - 12 = 497, inside the 600 data bytes.
    data[509 - 12] = 0x10;
    data[510 - 12] = 0x03;
    answerWith(t_, split(sim::replyFrame('G', headerPayload('s', data)), 512));
    ASSERT_EQ(exchange('G', 5000), kOk);
    EXPECT_EQ(payload(), headerPayload('s', data));
}

// With no answer, each attempt's timeout grows by 250 ms (500, 750, 1000). Every failed read is
// followed by a 100 ms pause, and there are exactly three attempts.
TEST_F(UsbProtocolTest, ASilentModuleGetsThreeAttemptsWithSleeps) {
    EXPECT_EQ(exchange('A', 2000), kFail);
    const std::vector<Op> expected{
        {Op::Write, 14, 500, true},          {Op::ReadTransfer, 512, 500, false},
        {Op::Pause, 0, 100, true},           {Op::Write, 14, 750, true},
        {Op::ReadTransfer, 512, 750, false}, {Op::Pause, 0, 100, true},
        {Op::Write, 14, 1000, true},         {Op::ReadTransfer, 512, 1000, false},
        {Op::Pause, 0, 100, true},
    };
    EXPECT_EQ(t_.ops(), expected);
}

// When the write fails, no read is tried, and the pause lasts as long as the attempt timeout
// instead of 100 ms.
TEST_F(UsbProtocolTest, AFailedWriteSleepsForTheAttemptTimeOut) {
    t_.refuseWrite = [](const Bytes&) { return true; };
    EXPECT_EQ(exchange('A', 2000), kFail);
    const std::vector<Op> expected{
        {Op::Write, 14, 500, false}, {Op::Pause, 0, 500, true},    {Op::Write, 14, 750, false},
        {Op::Pause, 0, 750, true},   {Op::Write, 14, 1000, false}, {Op::Pause, 0, 1000, true},
    };
    EXPECT_EQ(t_.ops(), expected);
}

// XON or XOFF can come in place of the acknowledgement or in place of the reply. Each gives its
// own result rather than kFail.
TEST_F(UsbProtocolTest, XoffAndXonAtTheAcknowledgementOrAtTheReply) {
    struct Case {
        const char* what;
        Bytes ack;
        Bytes reply;
        int result;
    };
    const Case cases[] = {
        {"XOFF for ACK", {0x10, 0x13}, {}, kXoffResult},
        {"XON for ACK", {0x10, 0x11}, {}, kXonResult},
        {"XOFF for the reply", kAck, {0x10, 0x13}, kXoffResult},
        {"XON for the reply", kAck, {0x10, 0x11}, kXonResult},
    };
    for (const Case& c : cases) {
        // A fresh transport and protocol per case, so queued transfers and ops of one case never
        // reach the next.
        FakeTransport t;
        UsbProtocol p(t);
        // `c` is captured by reference; it lives for the whole iteration, as long as `t`.
        t.module = [&c](FakeTransport& self, const Bytes& written) {
            self.feedTransfer(written == kEnquiry ? c.reply : c.ack);
        };
        std::size_t n = 0;
        EXPECT_EQ(p.exchange(Request{'Q', {}, 3000, {}}, out_, n), c.result) << c.what;
    }
}

TEST_F(UsbProtocolTest, BrokenRepliesFail) {
    const Bytes good = sim::replyFrame('A', headerPayload('s', {1, 2}));
    Bytes badSum = good;
    // Flipping bit 0 of the last byte of the frame changes the checksum byte.
    badSum.back() ^= 0x01;
    Bytes longer = good;
    longer.push_back(0x00);
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"bad checksum", badSum},
        {"other command echoed", sim::replyFrame('V', headerPayload('s'))},
        {"bytes after the frame", longer},
        {"only three bytes", {0x10, 0x03, 0x00}},
        {"no frame start", {0x00, 0x00, 0x10, 0x03, 0x00}},
    };
    // answerWith replaces the script each time, while t_ and protocol_ are shared by all cases;
    // only the result is checked.
    for (const auto& c : cases) {
        answerWith(t_, {c.reply});
        EXPECT_EQ(exchange('A', 2000), kFail) << c.what;
    }
}

TEST_F(UsbProtocolTest, AnIncompleteReplyEndsWithTheCommandTimeOut) {
    const Bytes frame = sim::replyFrame('A', headerPayload('s'));
    // Dropping the last four bytes leaves a frame with no end, so the reply can never be
    // completed.
    answerWith(t_, {Bytes(frame.begin(), frame.end() - 4)});
    EXPECT_EQ(exchange('A', 2000), kFail);
    // After the partial transfer, failed reads sleep 100 ms until 2000 ms have passed.
    EXPECT_GE(t_.virtualMs(), 2000u);
    // This bound only limits how far past the 2000 ms command timeout the virtual clock may run.
    EXPECT_LT(t_.virtualMs(), 2000u + 2 * 2100u);
}

// A buffer of the whole frame's size succeeds; one byte less makes exchangeLong fail.
TEST_F(UsbProtocolTest, LongReplyGoesIntoTheCallersBufferAndMustFit) {
    const Bytes image(4000, 0x33);
    const Bytes frame = sim::replyFrame('5', headerPayload('s', image));
    answerWith(t_, split(frame, 512));
    std::vector<std::uint8_t> buffer(frame.size());
    std::size_t n = 0;
    const Bytes channel{'2'};
    ASSERT_EQ(protocol_.exchangeLong(Request{'5', channel, 10000, {}}, buffer, n), kOk);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n)),
              headerPayload('s', image));

    // The first exchange used up the queued transfers, so the script is set again.
    answerWith(t_, split(frame, 512));
    std::vector<std::uint8_t> small(frame.size() - 1);
    EXPECT_EQ(protocol_.exchangeLong(Request{'5', channel, 10000, {}}, small, n), kFail);
}

// The XON or XOFF must be the final DLE pair of a single transfer. A pair followed by another byte
// fails, and so does a lone 0x13.
TEST_F(UsbProtocolTest, WaitForXonOrXoffLooksAtTheLastTwoBytesOfOneTransfer) {
    const struct {
        Bytes transfer;
        int result;
    } cases[] = {{{0x10, 0x11}, kXonResult},
                 {{0x00, 0x10, 0x13}, kXoffResult},
                 {{0x10, 0x13, 0x00}, kFail},
                 {{0x13}, kFail}};
    for (const auto& c : cases) {
        FakeTransport t;
        UsbProtocol p(t);
        // The transfer is queued before the wait, so the wait never blocks here.
        t.feedTransfer(c.transfer);
        EXPECT_EQ(p.waitXonXoff(10000), c.result);
    }
}

TEST_F(UsbProtocolTest, DownloadsAreNotOfferedOnUsb) {
    EXPECT_EQ(protocol_.exchangeDownload(Request{0x1D, {}, 60000, {}}, out_, count_), kFail);
    // A download on USB is refused before the transport is touched at all.
    EXPECT_TRUE(t_.ops().empty());
}

TEST_F(UsbProtocolTest, AStopReleasesAWaitingTransfer) {
    // An empty queue now blocks the read, so only the stop can end the 60000 ms wait.
    t_.blockWhenEmpty = true;
    // -1 marks that the waiter has not returned yet; no tested result has that value.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = protocol_.waitXonXoff(60000); });
    // The stop is only requested once the read is blocked, so it cannot land before the wait
    // starts.
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return t_.waiting(); }));
    const auto start = std::chrono::steady_clock::now();
    t_.requestStop();
    ASSERT_TRUE(kova::testsupport::waitUntil([&] { return result.load() != -1; }));
    waiter.join();
    EXPECT_EQ(result.load(), kFail);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(t_.stopRequested()) << "the wait clears the stop flag";
}

}  // namespace
}  // namespace kova::vr31
