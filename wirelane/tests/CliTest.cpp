// wirelane-cli and the library as processes: bad command lines, connect and serve talking to
// each other, exit codes, SIGTERM, and unloading the library with dlclose.
#include <csignal>

#include "ProcessRun.h"
#include "WirelaneTesting.h"

namespace wirelane {
namespace {

using testing::Child;
using testing::freePort;
using testing::quoted;
using testing::runShell;
using testing::WirelaneTest;

// The CLI binary is taken from the build's bin directory, beside the tests.
std::string cli() {
    return (kova::testsupport::buildBinDir() / "wirelane-cli").string();
}

class WirelaneCliTest : public WirelaneTest {};

// Each entry is a command line the CLI must reject as misused with exit code 2, the empty one
// included; stderr is discarded and a failing line is named in the message.
TEST_F(WirelaneCliTest, ABadCommandLineExitsWith2) {
    const char* lines[] = {
        "",
        "bogus",
        "ping",
        "ping 127.0.0.1 --tcp",
        "ping 127.0.0.1 --tcp 70000",
        "ping 1234567890123456.example",
        "connect 127.0.0.1",
        "connect 127.0.0.1:80",
        "connect 127.0.0.1:80 send ABC",
        "connect 127.0.0.1:80 send ZZ",
        "connect 127.0.0.1:80 send-text",
        "connect 127.0.0.1:80 status --",
        "connect 127.0.0.1:80 recv --timeout x",
        "connect 127.0.0.1:80 dance",
        "serve",
        "serve 0",
        "serve 80 --seconds -1",
        "serve 80 --loud",
        "--json",
    };
    for (const char* line : lines)
        EXPECT_EQ(runShell(cli() + " " + line + " 2>/dev/null").exitCode, 2) << line;
    // 8194 hex digits make a block of 4097 bytes, one more than 4096, which must also be rejected
    // with exit 2.
    const std::string big(4097 * 2, 'A');
    EXPECT_EQ(runShell(cli() + " connect 127.0.0.1:80 send " + big + " 2>/dev/null").exitCode, 2);
}

TEST_F(WirelaneCliTest, ConnectRunsItsCommandsAgainstAnEchoingServe) {
    const int port = freePort();
    // The first line serve prints is waited for before connecting, so the client never races the
    // listener's start.
    Child serve({cli(), "--json", "serve", "127.0.0.1:" + std::to_string(port), "--echo"});
    ASSERT_NE(serve.readLine().find("\"command\":\"serve\""), std::string::npos);
    // Commands split by "--" run in order on one connection; each recv gets the echo of the send
    // before it.
    const auto r = runShell(cli() + " --json connect 127.0.0.1:" + std::to_string(port) +
                            " send 00FF10 -- recv --timeout 5000 -- send-text " +
                            quoted("hi there") + " -- recv -- status");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Only fragments are matched, since the port, sockets and further fields vary from run to run;
    // the second recv shows the 8 bytes of "hi there" in hex.
    const char* expected[] = {
        R"({"command":"open","address":"127.0.0.1","port":)",
        R"({"command":"send","length":3,"result":0,)",
        R"("length":3,"data":"00FF10","result":0,)",
        R"({"command":"send-text","length":8,"result":0,)",
        R"("length":8,"data":"6869207468657265","result":0,)",
        R"({"command":"status","result":0,)",
    };
    for (const char* part : expected)
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    // The server printed each block with its peer's socket, and echoed it.
    const std::string received = serve.readLine();
    EXPECT_NE(received.find(R"("command":"recv","socket":)"), std::string::npos) << received;
    EXPECT_NE(received.find(R"("length":3,"data":"00FF10")"), std::string::npos) << received;
    EXPECT_NE(serve.readLine().find(R"("command":"echo")"), std::string::npos);
    // SIGTERM must end serve cleanly, with exit code 0.
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(), 0);
}

// Nothing listens yet on the free port, so status fails: the open line is still printed, the
// failed call reports result 1 and the exit code becomes 1.
TEST_F(WirelaneCliTest, AFailedCallMakesTheExitCode1) {
    const int port = freePort();
    auto r = runShell(cli() + " --json connect 127.0.0.1:" + std::to_string(port) + " status");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(R"({"command":"open","address":"127.0.0.1","port":)"), std::string::npos);
    EXPECT_NE(r.out.find(R"("result":1,)"), std::string::npos) << r.out;

    Child serve({cli(), "serve", std::to_string(port), "--seconds", "10"});
    ASSERT_NE(serve.readLine().find("serve"), std::string::npos);
    // This serve has no --echo, so the 100 ms recv gets nothing and fails.
    r = runShell(cli() + " --json connect 127.0.0.1:" + std::to_string(port) +
                 " recv --timeout 100 -- status");
    EXPECT_EQ(r.exitCode, 1) << "nothing came";
    EXPECT_NE(r.out.find(R"({"command":"recv","result":1,)"), std::string::npos) << r.out;
    // SIGINT ends serve with exit code 0 as SIGTERM does.
    serve.signal(SIGINT);
    EXPECT_EQ(serve.wait(), 0);

    // With serve gone, the TCP check against the same port fails and prints its meaning.
    r = runShell(cli() + " ping 127.0.0.1 --tcp " + std::to_string(port));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("meaning=\"not reachable\""), std::string::npos) << r.out;
}

TEST_F(WirelaneCliTest, ServeEndsAfterItsSeconds) {
    // A fractional --seconds is accepted; 0.3 s must end well inside 5 s.
    const auto r = runShell(cli() + " serve " + std::to_string(freePort()) + " --seconds 0.3");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_LT(r.seconds, 5.0);
}

TEST_F(WirelaneCliTest, UnloadingTheLibraryEndsItsWorkerThroughTheQuitKeyAndWaitsForIt) {
    const auto helper = kova::testsupport::buildBinDir() / "wirelane_unload_helper";
    const auto r = runShell("cd " + quoted(root().string()) + " && " + quoted(helper.string()) +
                            " " + quoted(WIRELANE_LIBRARY_PATH));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // find returns each message's first offset in the log, so comparing offsets checks the order
    // in which they were written.
    const std::string log = logText();
    const auto quit = log.find("[Wirelane] dwWorkThread: KEY_QUIT message received.");
    const auto terminating = log.find("WIRELANE.DLL Terminating!");
    const auto ended = log.find("[Wirelane] OIOCP: worker thread ended.");
    ASSERT_NE(quit, std::string::npos) << log;
    ASSERT_NE(terminating, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    // Unload posted the quit key, the worker took it, and only then did unload go on.
    EXPECT_LT(terminating, quit);
    EXPECT_LT(quit, ended);
}

}  // namespace
}  // namespace wirelane
