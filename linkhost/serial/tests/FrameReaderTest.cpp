// The comboard frame reader on byte streams held in memory: frames and acknowledgements, stray
// bytes, bad frames that hide good ones, lines that stop inside a frame, buffers too small.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "linkhost/serial/ComboardFrame.h"
#include "linkhost/serial/FrameReader.h"

namespace linkhost::comboard {
namespace {

using kova::ErrorCode;
namespace err = kova::err;

// A stream in memory, handed out at most `piece` bytes per read; 1460 once it is used up.
class MemorySource : public ByteSource {
  public:
    // The source is filled through the constructor alone; piece caps each read, so a piece of 1 or
    // 3 splits frames across reads just as a slow line would.
    explicit MemorySource(std::string bytes, std::uint32_t piece = 1000)
        : m_bytes(std::move(bytes)), m_piece(piece) {}
    // The last parameter, a time-out, is ignored: reads never wait, and an exhausted stream
    // answers at once.
    ErrorCode Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got,
                   std::uint32_t) override {
        // The smallest of the caller's room, the piece and what is left; for example 10 bytes
        // left, piece 3 and room 256 give 3.
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>({length, m_piece, m_bytes.size() - m_at}));
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at), n, buffer);
        m_at += n;
        *got = n;
        // Zero bytes means kTimeout, whether the stream is used up or the caller passed a length
        // of 0.
        return n ? err::kSuccess : err::kTimeout;
    }

  private:
    std::string m_bytes;
    std::uint32_t m_piece;
    std::size_t m_at = 0;
};

// Builds a frame into a buffer of the largest frame size; if BuildFrame refuses the payload it
// returns 0 and this helper returns an empty string.
std::string Frame(char channel, const std::string& payload) {
    std::uint8_t out[kMaxFrame];
    const std::uint32_t n = BuildFrame(channel, payload.data(),
                                       static_cast<std::uint32_t>(payload.size()), out, sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Every call until the stream is used up: what each delivered and the stray reports.
struct Outcome {
    // One entry per successful Receive, holding the bytes placed in the caller's buffer.
    std::vector<std::string> delivered;
    std::vector<std::string> strays;
};

// Stray-byte callback: context must point at an Outcome, and each call appends one report, so the
// number of reports can be checked as well as their bytes.
void Collect(void* context, const std::uint8_t* bytes, std::uint32_t count) {
    static_cast<Outcome*>(context)->strays.emplace_back(reinterpret_cast<const char*>(bytes),
                                                        count);
}

// Drives one reader over the whole stream with a fresh source and reader per call, so cases cannot
// leak held bytes into each other.
Outcome ReadAll(const std::string& stream, std::uint32_t piece = 1000) {
    MemorySource source(stream, piece);
    FrameReader reader;
    Outcome outcome;
    // The cap of 100 calls bounds the loop if the reader kept reporting pending bytes without ever
    // finishing.
    for (int calls = 0; calls < 100; ++calls) {
        std::uint8_t buffer[256];
        std::uint32_t received = 0;
        const ErrorCode result =
            reader.Receive(source, buffer, sizeof buffer, &received, 0, 0, &Collect, &outcome);
        if (result != err::kSuccess) {
            EXPECT_EQ(result, err::kTimeout);
            EXPECT_EQ(received, 0u);
            // A time-out alone does not end the loop: while the reader still holds part of a
            // frame, further calls let it decide, for example reporting a cut-off frame as stray.
            if (!reader.HasPending()) break;
            continue;
        }
        outcome.delivered.emplace_back(reinterpret_cast<char*>(buffer), received);
    }
    return outcome;
}

TEST(FrameBuilderTest, BuildsFramesOf1To248PayloadBytes) {
    const std::string f = Frame('3', "AB");
    // Nine bytes for a two-byte payload: STX, LEN, the three bytes '3', '1', '2', the payload, ETX
    // and a check byte that XORs every byte before it; LEN is the whole frame size.
    EXPECT_EQ(f, std::string("\x02\x09"
                             "312AB\x03",
                             8) +
                     static_cast<char>(0x02 ^ 0x09 ^ '3' ^ '1' ^ '2' ^ 'A' ^ 'B' ^ 0x03));
    EXPECT_TRUE(IsValidFrame(reinterpret_cast<const std::uint8_t*>(f.data()), 9));
    std::uint8_t out[300];
    const std::string big(249, 'x');
    // The size is payload plus 7, so 248 payload bytes make 255 and 249 would need 256, one more
    // than the byte-wide LEN can hold.
    EXPECT_EQ(BuildFrame('1', big.data(), 249, out, sizeof out), 0u);
    EXPECT_EQ(BuildFrame('1', big.data(), 248, out, sizeof out), 255u);
    EXPECT_EQ(BuildFrame('1', big.data(), 0, out, sizeof out), 0u);
    EXPECT_EQ(BuildFrame('1', big.data(), 10, out, 16), 0u) << "needs length + 7 bytes";
    EXPECT_EQ(ChannelChar(12), 'c');
    // Channel letters decode without regard to case: 'C' and 'c' both stand for 12.
    EXPECT_EQ(DecodeChannel('C'), 12);
    EXPECT_EQ(DecodeChannel('#'), kNoChannel);
    const std::string ack = Frame('1', "\x06");
    const std::string dleAck = Frame('1', "\x10\x06");
    // An acknowledgement frame carries ACK alone or DLE then ACK; a one-byte payload of any other
    // value is not one.
    EXPECT_TRUE(IsAckFrame(reinterpret_cast<const std::uint8_t*>(ack.data()), 8));
    EXPECT_TRUE(IsAckFrame(reinterpret_cast<const std::uint8_t*>(dleAck.data()), 9));
    EXPECT_FALSE(IsAckFrame(reinterpret_cast<const std::uint8_t*>(Frame('1', "\x07").data()), 8));
}

// Each case runs at three piece sizes, so the result must not depend on where reads split the
// stream.
TEST(FrameReaderTest, DeliversFramesAndAcknowledgementsAndReportsStrayBytes) {
    const std::string a = Frame('1', "hello");
    const std::string b = Frame('c', std::string(248, 'z'));
    std::string badCheck = Frame('2', "bad");
    // Flipping one bit of the check byte keeps the length and end byte right, so only the checksum
    // can reject it.
    badCheck.back() ^= 0x40;
    std::string badEtx = Frame('2', "bad");
    badEtx[badEtx.size() - 2] = 0x04;
    std::string badLength = Frame('2', "bad");
    // LEN now claims one byte more than the frame has; that extra byte is the first byte of the
    // good frame, which must still be found.
    ++badLength[1];
    // LEN 5 is below 8, the size of the smallest frame (one payload byte), so the reader must
    // reject it without waiting for more bytes.
    const std::string shortLength = std::string("\x02\x05", 2);
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> delivered;
        std::vector<std::string> strays;
    } cases[] = {
        {"frames", a + b, {a, b}, {}},
        {"acknowledgements between frames", "0" + a + "1", {"0", a, "1"}, {}},
        {"stray bytes before a frame", "xy0" + a, {a}, {"xy0"}},
        {"bad check byte", badCheck + a, {a}, {badCheck}},
        {"missing ETX", badEtx + a, {a}, {badEtx}},
        {"LEN one too long swallows nothing", badLength + a, {a}, {badLength}},
        {"LEN below 8", shortLength + a, {a}, {shortLength}},
        {"a frame inside a bad one",
         std::string("\x02\xff", 2) + a,
         {a},
         {std::string("\x02\xff", 2)}},
        {"a line that stops inside a frame", a.substr(0, 6), {}, {a.substr(0, 6)}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t piece : {1u, 3u, 1000u}) {
            const Outcome got = ReadAll(c.stream, piece);
            EXPECT_EQ(got.delivered, c.delivered) << c.name << " in pieces of " << piece;
            // Stray reports are compared joined together, because how they are split between
            // reports may change with the piece size.
            std::string strays;
            for (const auto& s : got.strays) strays += s;
            std::string expected;
            for (const auto& s : c.strays) expected += s;
            EXPECT_EQ(strays, expected) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(FrameReaderTest, StrayBytesOfOneCallAreReportedOnce) {
    std::string bad = Frame('2', "bad");
    bad.back() ^= 1;
    const Outcome got = ReadAll("abc" + bad + Frame('1', "ok"));
    ASSERT_EQ(got.strays.size(), 1u);
    // Leading junk and the rejected frame before the good one arrive in a single report of that
    // call.
    EXPECT_EQ(got.strays[0], "abc" + bad);
}

// The frame is 17 bytes (10 payload + 7), so 0 and 8 bytes of room are both too small.
TEST(FrameReaderTest, ABufferTooSmallLosesNothing) {
    const std::string a = Frame('1', "0123456789");
    MemorySource source(a);
    FrameReader reader;
    std::uint8_t small[8];
    std::uint32_t received = 99;
    // The reader has already taken the frame from the source, so it must keep it: the source has
    // nothing left to give.
    EXPECT_EQ(reader.Receive(source, small, 0, &received, 0, 0, nullptr, nullptr),
              err::kInsufficientBuffer);
    EXPECT_EQ(reader.Receive(source, small, sizeof small, &received, 0, 0, nullptr, nullptr),
              err::kInsufficientBuffer);
    // received was preset to 99, so this shows the failing call resets it to 0.
    EXPECT_EQ(received, 0u);
    std::uint8_t room[256];
    // The held frame is delivered whole on the next call that has room, without reading the source
    // again.
    ASSERT_EQ(reader.Receive(source, room, sizeof room, &received, 0, 0, nullptr, nullptr),
              err::kSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), received), a);
}

// A line that fails (not a time-out) ends the call and drops what was held.
TEST(FrameReaderTest, ALineErrorEndsTheCall) {
    class Broken : public ByteSource {
      public:
        ErrorCode Read(std::uint8_t* buffer, std::uint32_t, std::uint32_t* got,
                       std::uint32_t) override {
            // The first read yields a lone STX, the start of a frame, and every later read fails
            // with a line error.
            if (m_calls++ == 0) {
                buffer[0] = kStx;
                *got = 1;
                return err::kSuccess;
            }
            *got = 0;
            return err::kInvalidHandle;
        }
        int m_calls = 0;
    } source;
    FrameReader reader;
    Outcome outcome;
    std::uint8_t buffer[256];
    std::uint32_t received = 0;
    EXPECT_EQ(reader.Receive(source, buffer, sizeof buffer, &received, 0, 0, &Collect, &outcome),
              err::kInvalidHandle);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(reader.HasPending());
    // The STX held when the line failed is handed to the stray callback rather than kept, which is
    // why nothing is pending afterwards.
    EXPECT_EQ(outcome.strays, std::vector<std::string>{"\x02"});
}

}  // namespace
}  // namespace linkhost::comboard
