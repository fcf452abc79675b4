// The simulated module in-process, without a line: scenario files, the handshake, the deposit
// timing, image blocks across the 256 wrap, the boot loader and its checks, faults.
#include <gtest/gtest.h>

#include <sstream>

#include "kova/sim/vr31/Module.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::sim::vr31 {
namespace {

using std::chrono::milliseconds;

// A command frame as the driver sends it.
Bytes request(char command, const Bytes& data = {}) {
    // The third byte is the data size plus 7, so a command with no data carries 7 there.
    Bytes f{DLE,
            STX,
            static_cast<std::uint8_t>(data.size() + 7),
            0,
            static_cast<std::uint8_t>(command),
            16,
            3,
            5,
            14,
            7,
            9};
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), {DLE, ETX});
    // The checksum is xorOf over every byte before it, DLE STX through DLE ETX, and is appended
    // last.
    f.push_back(xorOf(f));
    return f;
}

class ModuleTest : public kova::testsupport::RootedTest {
  protected:
    // Sends a command with the handshake; the reply payload, or nothing.
    std::optional<Bytes> ask(Module& m, char command, const Bytes& data = {}) {
        // The command must be answered with DLE ACK; only then does DLE ENQ fetch the reply frame.
        if (m.receive(request(command, data), now_) != Bytes{DLE, ACK}) return std::nullopt;
        const Bytes frame = m.receive(Bytes{DLE, ENQ}, now_);
        if (frame.size() < 7) return std::nullopt;
        // Drops the header up to the echoed command at index 4, and the trailing DLE, ETX and
        // checksum.
        return Bytes(frame.begin() + 5, frame.end() - 3);
    }
    // Fixed at construction, so tests drive time by passing offsets of it to tick.
    Clock::time_point now_ = Clock::now();
};

// The text uses each scenario keyword at least once, and the expectations check one value from
// each.
TEST_F(ModuleTest, ScenarioFileIsRead) {
    std::istringstream file(R"(# a module with two notes
baud 115200
baud-check off
sensors 0x00A1
version main MAIN 3.00 beta
cis IL=300 IW=160 ML=800 MN=4 TL=700 TN=2
note accept 0x01 0x17 length 150 position 0x21
note reject 0x45
note list 0x01 0x17 0x04 0x16
note text T1234567890123456
note raw code 0x0205 44 01 17
note-gap 20
image 2 size 100
image-block 64
log 00 01 02 03
supported 27 01
disc 1 2 3
fault xoff count 2 on Q
fault error code 0x3000 on T
fault payload 73 00 00
)");
    std::string error;
    const auto s = parseScenario(file, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->baud, 115200u);
    EXPECT_FALSE(s->checkBaud);
    EXPECT_EQ(s->sensors, 0x00A1);
    EXPECT_EQ(s->mainVersion, "MAIN 3.00 beta");
    EXPECT_EQ(s->cis.mn, 4);
    // Five note lines: accept, reject, list, text and raw.
    ASSERT_EQ(s->notes.size(), 5u);
    EXPECT_EQ(s->notes[0].length, 150);
    EXPECT_EQ(s->notes[0].position, 0x21);
    EXPECT_EQ(s->notes[1].kind, Note::Rejected);
    // The list line gives four bytes and yields two entries.
    EXPECT_EQ(s->notes[2].list.size(), 2u);
    EXPECT_EQ(s->notes[3].text, "T1234567890123456");
    EXPECT_EQ(s->notes[4].errorCode, 0x0205);
    EXPECT_EQ(s->notes[4].raw, (Bytes{0x44, 0x01, 0x17}));
    EXPECT_EQ(s->noteGap, milliseconds(20));
    EXPECT_EQ(s->images.at(2).size(), 100u);
    EXPECT_EQ(s->imageBlock, 64u);
    ASSERT_TRUE(s->logs);
    EXPECT_EQ(s->logs->size(), 1u);
    EXPECT_EQ(s->supported, (Bytes{0x27, 0x01}));
    ASSERT_EQ(s->faults.size(), 3u);
    EXPECT_EQ(s->faults[0].kind, FaultKind::Xoff);
    EXPECT_EQ(s->faults[0].count, 2);
    EXPECT_EQ(s->faults[0].onCommand, 'Q');
    EXPECT_EQ(s->faults[1].code, 0x3000);
    EXPECT_EQ(s->faults[2].payload, (Bytes{0x73, 0, 0}));
}

TEST_F(ModuleTest, BadScenarioLinesAreNamed) {
    for (const char* text : {"note accept 0x100 0x17\n", "fault sideways\n", "cis IL\n",
                             "\n\nwhatever\n", "image 7 size 3\n", "fault payload\n"}) {
        std::istringstream file(text);
        std::string error;
        EXPECT_FALSE(parseScenario(file, error)) << text;
        EXPECT_NE(error.find("line"), std::string::npos) << text;
    }
}

TEST_F(ModuleTest, HandshakeBadChecksumAndUnknownCommands) {
    Module m({});
    Bytes broken = request('A');
    // Flipping the checksum's low bit gets DLE NAK, and a following ENQ then returns nothing.
    broken.back() ^= 1;
    EXPECT_EQ(m.receive(broken, now_), (Bytes{DLE, NAK}));
    EXPECT_EQ(m.receive(Bytes{DLE, ENQ}, now_), Bytes{}) << "nothing to send";
    // An unknown command still passes the handshake, and its reply starts with 'e'.
    const auto reply = ask(m, 'Z');
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 'e');
    EXPECT_EQ((*reply)[2], 0x90);
    // A frame split across reads is put together.
    const Bytes frame = request('A');
    // The first five bytes alone produce no answer; the ACK comes once the rest arrives.
    EXPECT_EQ(m.receive(Bytes(frame.begin(), frame.begin() + 5), now_), Bytes{});
    EXPECT_EQ(m.receive(Bytes(frame.begin() + 5, frame.end()), now_), (Bytes{DLE, ACK}));
}

TEST_F(ModuleTest, NotesArriveAsXoffThenXonAfterTheGaps) {
    Scenario s;
    s.notes.push_back(Note{});
    s.noteGap = milliseconds(30);
    Module m(s);
    // Asking V arms the first note at now_ plus noteGap, 30 ms here.
    ASSERT_TRUE(ask(m, 'V'));
    ASSERT_TRUE(m.nextDue());
    EXPECT_EQ(*m.nextDue(), now_ + milliseconds(30));
    // One millisecond early gives nothing. At 30 ms comes DLE DC3, and a further gap later, at 60
    // ms, DLE DC1.
    EXPECT_EQ(m.tick(now_ + milliseconds(29)), Bytes{});
    EXPECT_EQ(m.tick(now_ + milliseconds(30)), (Bytes{DLE, DC3}));
    EXPECT_EQ(m.tick(now_ + milliseconds(60)), (Bytes{DLE, DC1}));
    EXPECT_EQ(m.machineState() & 0x0F, 8);
    const auto again = ask(m, 'V');
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[1], 7) << "a note waits to be fetched";
    // Fetching the note with Q and then M counts it as deposited.
    ASSERT_TRUE(ask(m, 'Q'));
    ASSERT_TRUE(ask(m, 'M'));
    EXPECT_EQ(m.notesDeposited(), 1);
    ASSERT_TRUE(ask(m, 'V'));
    EXPECT_FALSE(m.nextDue()) << "no more notes in the script";
}

TEST_F(ModuleTest, ImageBlocksFollowTheBlockNumberAcrossItsWrap) {
    Scenario s;
    // 300 blocks of 4 bytes, where each byte holds its block index cut to 8 bits.
    s.images[0] = Bytes(300 * 4);
    for (std::size_t i = 0; i < s.images[0].size(); ++i)
        s.images[0][i] = static_cast<std::uint8_t>(i / 4);
    s.imageBlock = 4;
    Module m(s);
    for (unsigned index = 0; index < 300; ++index) {
        // The block number on the wire wraps: index 299 is sent as 299 & 0xFF = 43.
        const auto block = static_cast<std::uint8_t>(index & 0xFF);
        const auto reply = ask(m, '5', {'0', block});
        ASSERT_TRUE(reply);
        // Seven bytes before the block number, then the number, then four data bytes.
        ASSERT_EQ(reply->size(), 7u + 1 + 4) << index;
        EXPECT_EQ((*reply)[7], block);
        EXPECT_EQ((*reply)[8], static_cast<std::uint8_t>(index)) << "block " << index;
    }
    const auto repeated = ask(m, '5', {'0', 299 & 0xFF});
    EXPECT_EQ((*repeated)[8], static_cast<std::uint8_t>(299)) << "a repeated block is resent";
    // 300 & 0xFF = 44 follows 299 after the wrap and lies past the end.
    const auto end = ask(m, '5', {'0', 300 & 0xFF});
    EXPECT_EQ(end->size(), 8u) << "past the end: only the block number";
}

TEST_F(ModuleTest, BootLoaderChecksCrcAndLength) {
    Scenario s;
    s.bootPrompt = milliseconds(10);
    s.updateTime = milliseconds(5);
    Module m(s);
    // R enters the boot loader at 115200 baud. With bootPrompt at 10 ms, DLE DC2 comes at 10 ms
    // and again at 20 ms.
    ASSERT_TRUE(ask(m, 'R'));
    EXPECT_TRUE(m.inBootLoader());
    EXPECT_EQ(m.baud(), 115200u);
    EXPECT_EQ(m.tick(now_ + milliseconds(10)), (Bytes{DLE, DC2}));
    EXPECT_EQ(m.tick(now_ + milliseconds(20)), (Bytes{DLE, DC2})) << "repeated until started";
    // Starting the download announces 3 bytes and stops the prompts, so nothing more is due.
    EXPECT_EQ(m.receive(downloadFrame(0x1E, Bytes{3, 0, 0, 0}), now_), Bytes{ACK});
    EXPECT_FALSE(m.nextDue());
    Bytes broken = downloadFrame(0x1C, Bytes{1, 2});
    broken.back() ^= 1;
    // A block with a bad checksum is refused with 'e', 1.
    EXPECT_EQ(m.receive(broken, now_), downloadFrame(0x1C, Bytes{'e', 1, 0}));
    EXPECT_EQ(m.receive(downloadFrame(0x1C, Bytes{1, 2}), now_), Bytes{ACK});
    EXPECT_EQ(m.receive(downloadFrame(0x1D, {}), now_), downloadFrame(0x1D, Bytes{'e', 2, 0}))
        << "2 bytes received, 3 announced";
    EXPECT_EQ(m.receive(downloadFrame(0x1C, Bytes{3}), now_), Bytes{ACK});
    EXPECT_EQ(m.receive(downloadFrame(0x1D, {}), now_), Bytes{ACK});
    // After the accepted end, the update takes updateTime (5 ms). Then DLE DC2 arrives, the rate
    // returns to 19200 and the firmware is the two blocks joined.
    EXPECT_EQ(m.tick(now_ + milliseconds(5)), (Bytes{DLE, DC2}));
    EXPECT_FALSE(m.inBootLoader());
    EXPECT_EQ(m.baud(), 19200u);
    EXPECT_EQ(m.firmware(), (Bytes{1, 2, 3}));
}

TEST_F(ModuleTest, FaultsApplyToTheirCommandAndCount) {
    Module m({});
    Fault xoff;
    xoff.kind = FaultKind::Xoff;
    xoff.count = 2;
    xoff.onCommand = 'Q';
    m.addFault(xoff);
    // Faults bound to Q leave A alone. The first two Q commands get DLE DC3 in place of ACK, and
    // the third is answered normally.
    EXPECT_EQ(m.receive(request('A'), now_), (Bytes{DLE, ACK}));
    m.receive(Bytes{DLE, ENQ}, now_);
    EXPECT_EQ(m.receive(request('Q'), now_), (Bytes{DLE, DC3}));
    EXPECT_EQ(m.receive(request('Q'), now_), (Bytes{DLE, DC3}));
    EXPECT_EQ(m.receive(request('Q'), now_), (Bytes{DLE, ACK}));
    m.receive(Bytes{DLE, ENQ}, now_);

    Fault sum;
    sum.kind = FaultKind::BadChecksum;
    Fault echo;
    echo.kind = FaultKind::WrongEcho;
    m.addFault(sum);
    m.addFault(echo);
    // Both faults were added without a command and hit the same next reply: the echo comes back as
    // 'a' and the checksum no longer matches the XOR of the rest.
    ASSERT_EQ(m.receive(request('A'), now_), (Bytes{DLE, ACK}));
    const Bytes frame = m.receive(Bytes{DLE, ENQ}, now_);
    EXPECT_EQ(frame[4], 'a') << "both faults apply to one reply";
    EXPECT_NE(frame.back(), xorOf(std::span(frame.data(), frame.size() - 1)));
}

// A download started without a length carries S-records: each one's count and checksum are
// checked, data records fill the program memory, and the end needs an end record.
TEST_F(ModuleTest, SRecordDownloadChecksEachRecord) {
    Scenario s;
    s.bootPrompt = milliseconds(10);
    s.updateTime = milliseconds(5);
    Module m(s);
    ASSERT_TRUE(ask(m, 'R'));
    // A start frame with no data selects S-record mode.
    EXPECT_EQ(m.receive(downloadFrame(0x1E, {}), now_), Bytes{ACK});
    // Puts 'S' before the record's type character, giving for example "S1", followed by the
    // record's bytes.
    const auto block = [](const Bytes& record) {
        Bytes b{'S', record[0]};
        b.insert(b.end(), record.begin() + 1, record.end());
        return downloadFrame(0x1C, b);
    };
    const auto refused = [](std::uint8_t code) { return downloadFrame(0x1C, Bytes{'e', code, 0}); };
    // Type, count, address, data, checksum.
    EXPECT_EQ(m.receive(block({'1', 0x05, 0x01, 0x00, 0xAA, 0xBB, 0x94}), now_), Bytes{ACK});
    EXPECT_EQ(m.receive(block({'1', 0x04, 0x01, 0x02, 0xCC, 0x2C}), now_), Bytes{ACK});
    // 04+02+00+11 = 0x17 needs 0xE8; 0xFF is refused.
    EXPECT_EQ(m.receive(block({'1', 0x04, 0x02, 0x00, 0x11, 0xFF}), now_), refused(0x05))
        << "checksum";
    // The count says 9 but only four bytes follow.
    EXPECT_EQ(m.receive(block({'1', 0x09, 0x02, 0x00, 0x11, 0xE9}), now_), refused(0x05))
        << "count";
    EXPECT_EQ(m.receive(block({'4', 0x03, 0x00, 0x00, 0xFC}), now_), refused(0x05)) << "type";
    EXPECT_EQ(m.receive(downloadFrame(0x1D, {}), now_), downloadFrame(0x1D, Bytes{'e', 6, 0}))
        << "no end record yet";
    // 03+01+00 = 0x04 gives 0xFB for the S9 end record, after which the end frame is accepted.
    EXPECT_EQ(m.receive(block({'9', 0x03, 0x01, 0x00, 0xFB}), now_), Bytes{ACK});
    EXPECT_EQ(m.receive(downloadFrame(0x1D, {}), now_), Bytes{ACK});
    // The records at 0x0100 and 0x0102 are adjacent and come back as one entry.
    const std::map<std::uint32_t, Bytes> expected{{0x0100, {0xAA, 0xBB, 0xCC}}};
    EXPECT_EQ(m.programMemory(), expected);
}

}  // namespace
}  // namespace kova::sim::vr31

namespace kova::sim::vr31 {
namespace {

// The rate switch takes effect after its reply; a module without the fast rate refuses it.
TEST_F(ModuleTest, RateSwitchAfterTheReplyAndAModuleWithoutTheFastRate) {
    // fast-rate off builds a module without the fast rate; every other scenario value stays at its
    // default.
    std::istringstream file("fast-rate off\n");
    std::string error;
    const auto slowScenario = parseScenario(file, error);
    ASSERT_TRUE(slowScenario) << error;
    const struct {
        bool fast;
        char rate;
        char status;
        unsigned long after;
    } cases[] = {{true, '1', 's', 115200},
                 {true, '0', 's', 19200},
                 {false, '1', 'e', 19200},
                 {false, '0', 's', 19200}};
    for (const auto& c : cases) {
        // Fast cases use the default scenario.
        Scenario scenario = c.fast ? Scenario{} : *slowScenario;
        Module m(scenario);
        const auto reply = ask(m, 's', Bytes{static_cast<std::uint8_t>(c.rate)});
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[0], c.status) << c.fast << c.rate;
        // Read after ask has fetched the reply: 115200 only when a fast module was asked for '1'.
        EXPECT_EQ(m.baud(), c.after) << c.fast << c.rate;
    }
    Module m{Scenario{}};
    // A rate code other than '0' or '1' gets an 'e' reply.
    const auto bad = ask(m, 's', Bytes{'2'});
    ASSERT_TRUE(bad);
    EXPECT_EQ((*bad)[0], 'e');
}

}  // namespace
}  // namespace kova::sim::vr31
