// The command line of linkhost-cli as a table: what good lines configure and run, and that bad
// ones are refused with a reason that names the culprit.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "CommandLine.h"

namespace linkhost::cli {
namespace {

// Splits on blanks; the word '' becomes an empty argument, so "send ''" gives {"send", ""}. An
// argument holding blanks cannot be written this way, which is why QuotedHexWithBlanks builds its
// vector by hand.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w == "''" ? std::string() : w);
    return out;
}

// A line to parse, plus a check run on the parsed Invocation; each check tests only the fields its
// case is about.
struct GoodCase {
    const char* line;
    std::function<void(const Invocation&)> check;
};

TEST(CommandLineTest, GoodLines) {
    const GoodCase cases[] = {
        {"--com 3 config",
         [](const Invocation& v) {
             EXPECT_EQ(v.link.kind, LinkKind::Com);
             EXPECT_EQ(v.link.port, 3);
             EXPECT_EQ(v.link.baud, 9600);
             EXPECT_EQ(v.link.bits, 8);
             // Parity and stop are stored as codes, not names. Going by the cases below: parity
             // none is 0, odd 1 and space 4; on a COM link, stop 1 is 0, 1.5 is 1 and 2 is 2.
             EXPECT_EQ(v.link.parity, 0);
             EXPECT_EQ(v.link.stop, 0);
             EXPECT_EQ(v.link.flow, Flow::None);
             EXPECT_FALSE(v.json);
             ASSERT_EQ(v.commands.size(), 1u);
             EXPECT_EQ(v.commands[0].kind, CommandKind::Config);
         }},
        {"--com 255 --baud 115200 --parity space --bits 7 --stop 1.5 --flow xonxoff --json cancel",
         [](const Invocation& v) {
             // Port 255 is the highest accepted, since 256 is refused below. Link options may come
             // in any order before the command.
             EXPECT_EQ(v.link.baud, 115200);
             EXPECT_EQ(v.link.parity, 4);
             EXPECT_EQ(v.link.bits, 7);
             EXPECT_EQ(v.link.stop, 1);
             EXPECT_EQ(v.link.flow, Flow::XonXoff);
             EXPECT_TRUE(v.json);
             EXPECT_EQ(v.commands[0].kind, CommandKind::Cancel);
         }},
        {"--json --stop 2 --parity odd --flow rtscts --com 1 config",
         [](const Invocation& v) {
             // --json and the link settings may come before --com.
             EXPECT_EQ(v.link.stop, 2);
             EXPECT_EQ(v.link.parity, 1);
             EXPECT_EQ(v.link.flow, Flow::RtsCts);
         }},
        {"--board 2 --channel 12 --parity 2 --stop 2 --bits 5 --baud 4800 config",
         [](const Invocation& v) {
             // On a board, --parity takes a number, and a name such as odd is refused. Bits as low
             // as 5 are accepted.
             EXPECT_EQ(v.link.kind, LinkKind::Board);
             EXPECT_EQ(v.link.port, 2);
             EXPECT_EQ(v.link.channel, 12);
             EXPECT_EQ(v.link.parity, 2);
             EXPECT_EQ(v.link.stop, 2);
             EXPECT_EQ(v.link.bits, 5);
             EXPECT_EQ(v.link.baud, 4800);
         }},
        {"--board 1 --channel 0 config",
         [](const Invocation& v) {
             // Channel 0 is accepted and 13 is refused, so the range runs from 0 to 12.
             EXPECT_EQ(v.link.channel, 0);
             EXPECT_EQ(v.link.stop, 1);  // one stop bit, as the board counts them
             EXPECT_EQ(v.link.baud, 9600);
         }},
        {"--tcp 10.0.0.7:5001 --listen 6000 --mode 3 send 00",
         [](const Invocation& v) {
             EXPECT_EQ(v.link.kind, LinkKind::Tcp);
             // The --tcp value splits at its colon into host and remote port.
             EXPECT_EQ(v.link.host, "10.0.0.7");
             EXPECT_EQ(v.link.remotePort, 5001);
             EXPECT_EQ(v.link.listenPort, 6000);
             EXPECT_EQ(v.link.mode, 3);
         }},
        {"--tcp host.example:1 send ''",
         [](const Invocation& v) {
             // listenPort is 0 when --listen is absent, although an explicit --listen 0 is
             // refused.
             EXPECT_EQ(v.link.listenPort, 0);
             EXPECT_TRUE(v.commands[0].data.empty());  // an empty send is a valid call
         }},
        {"--com 1 send 0aFf -- send-text hi -- recv 16 -- recv 4 --timeout -1 -- xfer 01 8 "
         "--exclusive --timeout 50 -- xfer 02 1 -- listen -- listen --seconds 3 -- escape 5 -- "
         "escape ClrBreak -- cancel -- config",
         [](const Invocation& v) {
             // Commands are separated by "--", and each command's own options follow its
             // arguments.
             ASSERT_EQ(v.commands.size(), 12u);
             const auto& c = v.commands;
             // Hex takes two digits per byte in either case: "0aFf" gives 0x0A 0xFF. An odd digit
             // count, as in "0", is refused.
             EXPECT_EQ(c[0].data, (std::vector<std::uint8_t>{0x0A, 0xFF}));
             EXPECT_EQ(c[1].kind, CommandKind::SendText);
             EXPECT_EQ(c[1].data, (std::vector<std::uint8_t>{'h', 'i'}));
             EXPECT_EQ(c[2].length, 16);
             // A recv without --timeout gets 2000 ms; -1 is accepted, while -2 is refused.
             EXPECT_EQ(c[2].timeoutMs, 2000);
             EXPECT_EQ(c[3].timeoutMs, -1);
             EXPECT_EQ(c[4].kind, CommandKind::Xfer);
             EXPECT_EQ(c[4].data, (std::vector<std::uint8_t>{1}));
             EXPECT_EQ(c[4].length, 8);
             EXPECT_TRUE(c[4].exclusive);
             EXPECT_EQ(c[4].timeoutMs, 50);
             EXPECT_FALSE(c[5].exclusive);
             EXPECT_EQ(c[5].timeoutMs, 2000);
             // A listen without --seconds gets -1.
             EXPECT_EQ(c[6].seconds, -1);
             EXPECT_EQ(c[7].seconds, 3);
             EXPECT_EQ(c[8].escapeCode, 5);
             // escape takes a number or a name; ClrBreak gives code 9, and 10 is refused.
             EXPECT_EQ(c[9].escapeCode, 9);
             EXPECT_EQ(c[10].kind, CommandKind::Cancel);
             EXPECT_EQ(c[11].kind, CommandKind::Config);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        // A parse failure stops the whole test through ASSERT, printing the parser's error;
        // SCOPED_TRACE names the line that failed.
        const auto parsed = CommandLine::parse(words(c.line), &error);
        ASSERT_TRUE(parsed) << error;
        c.check(*parsed);
    }
}

TEST(CommandLineTest, QuotedHexWithBlanks) {
    std::string error;
    // One word may hold hex bytes separated by blanks, as a quoted shell argument would.
    const auto parsed = CommandLine::parse({"--com", "1", "xfer", "48 69 0d", "3"}, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->commands[0].data, (std::vector<std::uint8_t>{0x48, 0x69, 0x0D}));
}

TEST(CommandLineTest, BadLinesAreRefusedWithTheReason) {
    // Each line is paired with a piece its error must contain, so the line is refused with a
    // reason that names the culprit. The last TCP case has a 52-character host, and its reason
    // mentions 49, the longest host the 50-byte field holds. 4294967296 is one past the 32-bit
    // range. A misplaced --json or --exclusive is an unknown option for that command.
    const std::pair<const char*, const char*> cases[] = {
        {"", "exactly one link"},
        {"config", "exactly one link"},
        {"--com 1", "no command"},
        {"--com 1 --tcp a:1 config", "exactly one link"},
        {"--com 0 config", "--com"},
        {"--com 256 config", "--com"},
        {"--com -1 config", "--com"},
        {"--com x config", "--com"},
        {"--com", "--com needs a value"},
        {"--com 1 --com 2 config", "given twice"},
        {"--com 1 --json --json config", "--json given twice"},
        {"--com 1 --baud 0 config", "--baud"},
        {"--com 1 --baud 4294967296 config", "--baud"},
        {"--com 1 --bits 9 config", "--bits"},
        {"--com 1 --bits 4 config", "--bits"},
        {"--com 1 --parity 2 config", "--parity needs none|odd|even|mark|space"},
        {"--com 1 --stop 3 config", "--stop"},
        {"--com 1 --flow hw config", "--flow"},
        {"--com 1 --channel 2 config", "--channel does not apply"},
        {"--com 1 --listen 80 config", "--listen does not apply"},
        {"--com 1 --speed 9 config", "unknown option --speed"},
        {"--board 1 config", "--channel"},
        {"--board 1 --channel 13 config", "--channel"},
        {"--board 1 --channel 1 --parity odd config", "--parity"},
        {"--board 1 --channel 1 --parity 5 config", "--parity"},
        {"--board 1 --channel 1 --stop 1.5 config", "--stop"},
        {"--board 1 --channel 1 --flow rtscts config", "--flow does not apply"},
        {"--tcp 127.0.0.1 config", "HOST:PORT"},
        {"--tcp :80 config", "HOST:PORT"},
        {"--tcp a:0 config", "port"},
        {"--tcp a:65536 config", "port"},
        {"--tcp a:1 --baud 9600 config", "--baud does not apply"},
        {"--tcp a:1 --listen 0 config", "--listen"},
        {"--tcp a:1 --mode -1 config", "--mode"},
        {"--tcp 0123456789012345678901234567890123456789012345678901:1 config", "49"},
        {"--com 1 frobnicate", "unknown command"},
        {"--com 1 send", "send takes 1 argument"},
        {"--com 1 send 0", "not hexadecimal"},
        {"--com 1 send 0g", "not hexadecimal"},
        {"--com 1 send 01 02", "send takes 1 argument"},
        {"--com 1 recv", "recv takes 1"},
        {"--com 1 recv 0", "LEN"},
        {"--com 1 recv 1048577", "LEN"},
        {"--com 1 recv 4 --timeout", "--timeout needs a value"},
        {"--com 1 recv 4 --timeout -2", "--timeout"},
        {"--com 1 recv 4 --timeout 1 --timeout 2", "given twice"},
        {"--com 1 recv 4 --exclusive", "unknown option --exclusive"},
        {"--com 1 send 00 --timeout 5", "unknown option --timeout"},
        {"--com 1 xfer 00", "xfer takes 2"},
        {"--com 1 xfer zz 4", "not hexadecimal"},
        {"--com 1 listen 5", "listen takes 0"},
        {"--com 1 listen --seconds x", "--seconds"},
        {"--com 1 escape 10", "CODE"},
        {"--com 1 escape setfoo", "CODE"},
        {"--com 1 config --json", "unknown option --json"},
        {"--com 1 config --", "empty command"},
        {"--com 1 -- config", "empty command"},
        {"--com 1 config -- -- cancel", "empty command"},
    };
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(CommandLine::parse(words(line), &error));
        // Both checks are EXPECTs, so every case runs even after one fails, and the actual error
        // text is printed.
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace linkhost::cli
