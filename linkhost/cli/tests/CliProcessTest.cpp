// linkhost-cli as a process against the real server, activated on demand in the test's system
// root, and the echo device on a pseudo-terminal left at the system's default (cooked)
// settings: the commands' calls and printed results, exit codes 0, 1 and 2, listen printing
// unasked data as it arrives and ending on SIGTERM, and an exclusive transfer holding another
// process's send back until the link is closed; comboard channel links on the comboard simulator,
// two client processes on two channels of one board at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "ToolProcess.h"
#include "kova/sim/comboard_device.h"
#include "kova/sim/echo_device.h"
#include "kova/testsupport/Pty.h"
#include "kova/testsupport/TempRoot.h"

namespace linkhost::cli::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using kova::testsupport::buildBinDir;
using kova::testsupport::waitUntil;

constexpr char kE_FAIL[] = "80004005";

class CliProcessTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        // The server keeps its trace file beside itself: each test runs its own copy.
        server_ = root() / "bin" / "linkhost";
        stdfs::create_directories(server_.parent_path());
        std::error_code ec;
        stdfs::create_hard_link(buildBinDir() / "linkhost", server_, ec);
        if (ec) stdfs::copy_file(buildBinDir() / "linkhost", server_);
        const ToolRun reg = runTool(server_, {"/RegServer"}, root() / "reg.err");
        ASSERT_EQ(reg.code, 0) << reg.err;
        echo_ = std::make_unique<kova::sim::EchoDevice>(kova::sim::EchoOptions{.port = 1});
        ASSERT_TRUE(kova::testsupport::hasSystemDefaultSettings(echo_->linePath()));
    }

    void TearDown() override {
        // The server ends with its last Comm object; one left running is a failure.
        if (!waitUntil([&] { return serverPids().empty(); }, 30s)) {
            ADD_FAILURE() << "the server did not end after its last client";
            for (pid_t pid : serverPids()) ::kill(pid, SIGKILL);
        }
    }

    std::set<int> serverPids() const { return kova::testsupport::processesRunning(server_); }

    stdfs::path tool() const { return buildBinDir() / "linkhost-cli"; }
    ToolRun cli(const std::vector<std::string>& args) {
        return runTool(tool(), args, root() / ("cli" + std::to_string(++runs_) + ".err"));
    }
    std::unique_ptr<ToolProcess> start(const std::vector<std::string>& args) {
        return std::make_unique<ToolProcess>(tool(), args,
                                             root() / ("cli" + std::to_string(++runs_) + ".err"));
    }

    std::unique_ptr<kova::sim::EchoDevice> echo_;
    stdfs::path server_;
    int runs_ = 0;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

TEST_F(CliProcessTest, CommandsOnOneLinkPrintOneJsonObjectEach) {
    // CR LF and the XON/XOFF characters come back as they went: the line was made raw.
    const ToolRun r = cli({"--com", "1",      "--json", "send",     "414243", "--",   "recv",
                           "3",     "--",     "xfer",   "0D0A1113", "4",      "--",   "send-text",
                           "hi",    "--",     "recv",   "2",        "--",     "send", "",
                           "--",    "config", "--",     "escape",   "setdtr", "--",   "cancel"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 9u) << r.out;
    EXPECT_EQ(out[0].rfind("{\"command\":\"send\",\"hr\":\"00000000\",\"ok\":true,\"id\":", 0), 0u);
    EXPECT_EQ(out[1],
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"414243\","
              "\"length\":3}");
    EXPECT_EQ(out[2],
              "{\"command\":\"xfer\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"0D0A1113\","
              "\"length\":4}");
    EXPECT_EQ(out[3].rfind("{\"command\":\"send-text\",\"hr\":\"00000000\",\"ok\":true", 0), 0u);
    EXPECT_EQ(out[4],
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"6869\","
              "\"length\":2}");
    EXPECT_EQ(out[5].rfind("{\"command\":\"send\",\"hr\":\"00000000\",\"ok\":true", 0), 0u);
    EXPECT_EQ(out[6],
              "{\"command\":\"config\",\"hr\":\"00000000\",\"ok\":true,\"kind\":\"com\","
              "\"port\":1,\"baud\":9600,\"bits\":8,\"parity\":\"none\",\"stop\":\"1\","
              "\"flow\":\"none\",\"events\":false}");
    // A pseudo-terminal has no modem lines: the call succeeds, the escape itself does not.
    EXPECT_EQ(out[7], "{\"command\":\"escape\",\"hr\":\"00000000\",\"ok\":true,\"done\":false}");
    EXPECT_EQ(out[8], "{\"command\":\"cancel\",\"hr\":\"00000000\",\"ok\":true}");
    EXPECT_EQ(echo_->received(),
              (std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x0D, 0x0A, 0x11, 0x13, 'h', 'i'}));
}

TEST_F(CliProcessTest, PlainOutputAndAFailedCallGiveExitCodeOne) {
    echo_->setEcho(false);
    ToolRun r = cli({"--com", "1", "send", "00", "--", "recv", "4", "--timeout", "100"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find(',')), "send: S_OK");
    EXPECT_NE(r.out.find("\nrecv: E_FAIL, 0 bytes\n"), std::string::npos) << r.out;

    r = cli({"--com", "1", "--json", "recv", "1", "--timeout", "100", "--", "config"});
    EXPECT_EQ(r.code, 1);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0], std::string("{\"command\":\"recv\",\"hr\":\"") + kE_FAIL +
                          "\",\"ok\":false,\"data\":\"\",\"length\":0}");
    EXPECT_NE(out[1].find("\"ok\":true"), std::string::npos);  // later commands still run
}

TEST_F(CliProcessTest, BadCommandLineIsExitCodeTwoWithUsageAndNoServer) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--com", "1", "xfer", "0"},
          std::vector<std::string>{"send", "00"},
          std::vector<std::string>{"--com", "1", "--parity", "7", "config"}}) {
        const ToolRun r = cli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: linkhost-cli LINK"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(serverPids().empty());
    EXPECT_EQ(echo_->receivedCount(), 0u);
}

TEST_F(CliProcessTest, LinksTheServerRefusesAreReportedWithExitCodeOne) {
    // No line behind COM9; no peer on a port nobody listens on (taken by nothing after bind).
    for (const std::vector<std::string>& link :
         {std::vector<std::string>{"--com", "9"},
          std::vector<std::string>{"--board", "9", "--channel", "1"},
          std::vector<std::string>{"--tcp", "127.0.0.1:1"}}) {
        std::vector<std::string> args = link;
        args.insert(args.end(), {"--json", "send", "00"});
        const ToolRun r = cli(args);
        EXPECT_EQ(r.code, 1) << link[0];
        EXPECT_EQ(r.out.rfind("{\"command\":\"init\",\"hr\":\"", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
    }
}

TEST_F(CliProcessTest, ActivationFailureIsReportedWithExitCodeOne) {
    const ToolRun unreg = runTool(server_, {"-UnregServer"}, root() / "unreg.err");
    ASSERT_EQ(unreg.code, 0) << unreg.err;
    const ToolRun r = cli({"--com", "1", "--json", "send", "00"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "{\"command\":\"activate\",\"hr\":\"800401F3\",\"ok\":false}\n");
    EXPECT_NE(r.err.find("CO_E_CLASSSTRING"), std::string::npos) << r.err;
}

TEST_F(CliProcessTest, SigtermEndsAWaitWithoutLimitAndRunsNoFurtherCommand) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds an asynchronous signal back until the thread it landed on leaves the
    // call it is in; here that is the tool's main thread, inside its endless receive.
    GTEST_SKIP() << "signal delivery during a blocking call is deferred by ThreadSanitizer";
#endif
    echo_->setEcho(false);
    auto tool = start({"--com", "1", "--json", "send", "00", "--", "recv", "1", "--timeout", "-1",
                       "--", "send", "01"});
    const auto sent = tool->readLine();
    ASSERT_TRUE(sent) << tool->errors();
    tool->signal(SIGTERM);
    // Whether the signal came before or during the recv: nothing after it runs, and a recv
    // that ran was cancelled.
    const std::string rest = tool->rest();
    const int code = tool->wait();
    EXPECT_EQ(rest.find("\"command\":\"send\""), std::string::npos) << rest;
    if (rest.empty()) {
        EXPECT_EQ(code, 0);
    } else {
        EXPECT_EQ(rest.rfind(std::string("{\"command\":\"recv\",\"hr\":\"") + kE_FAIL, 0), 0u);
        EXPECT_EQ(code, 1);
    }
    EXPECT_EQ(echo_->received(), std::vector<std::uint8_t>{0x00});
}

TEST_F(CliProcessTest, ListenPrintsEachBlockAsItArrivesAndEndsOnSigterm) {
    auto listener = start({"--com", "1", "--json", "xfer", "00", "1", "--", "listen"});
    const auto first = listener->readLine();
    ASSERT_TRUE(first) << listener->errors();
    ASSERT_NE(first->find("\"ok\":true"), std::string::npos) << *first;
    // Until the listener's events are on, nobody reads the line: the block waits there.
    const std::vector<std::uint8_t> blocks[] = {{0xA5, 0x5A}, {0x01, 0x02, 0x03}};
    for (const auto& block : blocks) {
        echo_->sendUnasked(block);
        const auto event = listener->readLine();
        ASSERT_TRUE(event) << listener->errors();
        std::string hex;
        for (auto b : block) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        EXPECT_EQ(*event,
                  "{\"command\":\"listen\",\"event\":\"DataReceived\",\"hr\":\"00000000\","
                  "\"ok\":true,\"data\":\"" +
                      hex + "\",\"length\":" + std::to_string(block.size()) + "}");
    }
    listener->signal(SIGTERM);
    EXPECT_EQ(listener->rest(),
              "{\"command\":\"listen\",\"hr\":\"00000000\",\"ok\":true,\"events\":2}\n");
    EXPECT_EQ(listener->wait(), 0) << listener->errors();
}

TEST_F(CliProcessTest, ListenForSecondsThenDataStaysForRecv) {
    ToolRun r = cli({"--com", "1", "--json", "listen", "--seconds", "0", "--", "config"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(0),
              "{\"command\":\"listen\",\"hr\":\"00000000\",\"ok\":true,\"events\":0}");

    // Outside a listen the sink refuses: what arrives waits for recv.
    auto tool =
        start({"--com", "1", "--json", "xfer", "00", "1", "--", "recv", "2", "--timeout", "20000"});
    ASSERT_TRUE(tool->readLine()) << tool->errors();
    echo_->sendUnasked(std::vector<std::uint8_t>{0x4F, 0x4B});
    EXPECT_EQ(tool->rest(),
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"4F4B\","
              "\"length\":2}\n");
    EXPECT_EQ(tool->wait(), 0);
}

TEST_F(CliProcessTest, ExclusiveTransferHoldsAnotherProcessBackUntilTheLinkCloses) {
    auto holder = start({"--com", "1", "--json", "xfer", "01", "1", "--exclusive", "--", "listen"});
    const auto held = holder->readLine();
    ASSERT_TRUE(held) << holder->errors();
    ASSERT_NE(held->find("\"data\":\"01\""), std::string::npos) << *held;

    auto other = start({"--com", "1", "--json", "send", "02"});
    // The send waits for the section: nothing reaches the line while the holder keeps it.
    EXPECT_FALSE(waitUntil([&] { return other->ended() || echo_->receivedCount() > 1; }, 1s));
    holder->signal(SIGTERM);
    EXPECT_EQ(holder->wait(), 0) << holder->errors();
    EXPECT_EQ(other->wait(), 0) << other->errors();
    EXPECT_EQ(echo_->received(), (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_NE(other->rest().find("\"ok\":true"), std::string::npos);
}

// A TCP/IP link through the server to an echo peer on the loopback interface.
TEST_F(CliProcessTest, TcpLinkExchangesDataThroughTheServer) {
    linkhost::testing::LoopbackPeer peer(true);
    const std::string link = "127.0.0.1:" + std::to_string(peer.Port());
    const ToolRun r = cli({"--tcp", link, "--json", "xfer", "414243", "3", "--", "send", "44", "--",
                           "recv", "1", "--", "config"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0],
              "{\"command\":\"xfer\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"414243\","
              "\"length\":3}");
    EXPECT_EQ(out[2],
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"44\","
              "\"length\":1}");
    EXPECT_NE(out[3].find("\"kind\":\"tcp\""), std::string::npos) << out[3];
    EXPECT_EQ(peer.Received(), "ABCD");
}

// Unasked data from the remote peer and from a peer of the listening port reach the listening
// tool, a client process of the server, as events.
TEST_F(CliProcessTest, TcpListenGetsEventsFromBothDirections) {
    linkhost::testing::LoopbackPeer remote;
    const std::uint16_t listenPort = linkhost::testing::FreePort();
    auto listener = start({"--tcp", "127.0.0.1:" + std::to_string(remote.Port()), "--listen",
                           std::to_string(listenPort), "--json", "send", "00", "--", "listen"});
    const auto sent = listener->readLine();
    ASSERT_TRUE(sent) << listener->errors();
    ASSERT_NE(sent->find("\"ok\":true"), std::string::npos) << *sent;
    ASSERT_TRUE(waitUntil([&] { return remote.Open() == 1; }));
    // Blocks before the tool's events are on wait for a recv: send until one is an event.
    std::optional<std::string> event;
    for (int i = 0; i < 100 && !event; ++i) {
        remote.Send("AB");
        event = listener->readLine(2s);
    }
    ASSERT_TRUE(event) << listener->errors();
    EXPECT_NE(event->find("\"event\":\"DataReceived\""), std::string::npos) << *event;
    EXPECT_NE(event->find("\"data\":\"4142"), std::string::npos) << *event;
    const int peer = linkhost::testing::ConnectTo(listenPort);
    ASSERT_GE(peer, 0);
    linkhost::testing::SendAll(peer, "CD");
    event = listener->readLine();
    ASSERT_TRUE(event) << listener->errors();
    EXPECT_EQ(*event,
              "{\"command\":\"listen\",\"event\":\"DataReceived\",\"hr\":\"00000000\","
              "\"ok\":true,\"data\":\"4344\",\"length\":2}");
    ::close(peer);
    listener->signal(SIGTERM);
    EXPECT_NE(listener->rest().find("\"events\":2}"), std::string::npos);
    EXPECT_EQ(listener->wait(), 0) << listener->errors();
}

// Comboard links: the comboard simulator on COM2, its line left at the system's defaults.
class CliBoardTest : public CliProcessTest {
  protected:
    void SetUp() override {
        CliProcessTest::SetUp();
        board_ = std::make_unique<kova::sim::ComboardDevice>(kova::sim::ComboardOptions{.port = 2});
        ASSERT_TRUE(kova::testsupport::hasSystemDefaultSettings(board_->linePath()));
    }
    // The payloads the board received on a channel, joined.
    std::string receivedOn(int channel) const {
        std::string all;
        for (const auto& f : board_->frames())
            if (f.channel == channel) all.append(f.payload.begin(), f.payload.end());
        return all;
    }

    std::unique_ptr<kova::sim::ComboardDevice> board_;
};

TEST_F(CliBoardTest, ABoardChannelLinkCarriesDataInFrames) {
    const ToolRun r = cli({"--board", "2", "--channel", "3", "--baud", "4800", "--json", "send",
                           "414243", "--", "recv", "3"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0].rfind("{\"command\":\"send\",\"hr\":\"00000000\",\"ok\":true", 0), 0u);
    EXPECT_EQ(out[1],
              "{\"command\":\"recv\",\"hr\":\"00000000\",\"ok\":true,\"data\":\"414243\","
              "\"length\":3}");
    EXPECT_EQ(receivedOn(3), "ABC");
    EXPECT_EQ(board_->baudCode(3), '3') << "the channel's line was set through the control channel";
    EXPECT_EQ(board_->badBytes(), 0u);
}

TEST_F(CliBoardTest, TwoClientProcessesOnTwoChannelsAtOnce) {
    auto exchange = [&](const char* channel, const std::string& hex) {
        std::vector<std::string> args{"--board", "2", "--channel", channel, "--json"};
        for (int i = 0; i < 5; ++i)
            args.insert(args.end(),
                        {"send", hex, "--", "recv", std::to_string(hex.size() / 2), "--"});
        args.pop_back();
        return start(args);
    };
    auto one = exchange("1", "313131");
    auto two = exchange("2", "32323232");
    const std::string outOne = one->rest();
    const std::string outTwo = two->rest();
    EXPECT_EQ(one->wait(), 0) << outOne << one->errors();
    EXPECT_EQ(two->wait(), 0) << outTwo << two->errors();
    for (const auto& [out, hex] :
         {std::pair{outOne, std::string("313131")}, std::pair{outTwo, std::string("32323232")}}) {
        const auto got = lines(out);
        ASSERT_EQ(got.size(), 10u) << out;
        for (std::size_t i = 1; i < got.size(); i += 2)
            EXPECT_NE(got[i].find("\"data\":\"" + hex + "\""), std::string::npos) << got[i];
    }
    EXPECT_EQ(receivedOn(1), std::string(15, '1'));
    EXPECT_EQ(receivedOn(2), std::string(20, '2'));
}

}  // namespace
}  // namespace linkhost::cli::test
