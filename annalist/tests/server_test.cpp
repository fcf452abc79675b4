// The server executable end to end: its registration switches, activation on demand by
// separate client processes (annalist-cli and a client that dies), many clients sharing one
// file, calls from this process through the proxy, the idle end, and the end for a missing
// configuration file. Each test runs its own copy of the server beside its own configuration.
#include "kova/com/server.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <regex>
#include <set>

#include "AnnalistTesting.h"
#include "ChildProcess.h"
#include "ServerSettings.h"
#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"
#include "kova/com/registration.h"
#include "kova/com/safearray.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace annalist {
namespace {

using namespace std::chrono_literals;
using namespace kova::com;
namespace stdfs = std::filesystem;
using testing::ChildProcess;
using testing::host;
using testing::readFile;

constexpr char kConfig[] =
    "[option]\r\nLogDefault=1\r\nDefaultPath=d:\\log\\default.txt\r\n"
    "[cdm]\r\nFileName=d:\\log\\cdm.txt\r\nMaxQueueCount=200\r\n"
    "[shared]\r\nFileName=d:\\log\\shared.txt\r\nMaxQueueCount=10\r\n";

class ServerTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        bin_ = root() / "bin";
        stdfs::create_directories(bin_);
        server_ = bin_ / "annalist";
        // The server reads the configuration beside itself: each test runs its own link to it.
        std::error_code ec;
        stdfs::create_hard_link(kova::testsupport::buildBinDir() / "annalist", server_, ec);
        if (ec) stdfs::copy_file(kova::testsupport::buildBinDir() / "annalist", server_);
        testing::writeFile(bin_ / "KovaAnnalist.cfg", kConfig);
        setServerStartTimeout(60s);
        ChildProcess reg({server_.string(), "/RegServer"}, true);
        ASSERT_EQ(reg.wait(), 0) << reg.readAll();
    }

    void TearDown() override {
        shutdownRuntime();
        // A server ends 5 seconds after its last client; one that does not is a failure.
        if (!kova::testsupport::waitUntil([&] { return serverPids().empty(); }, 60s)) {
            ADD_FAILURE() << "the server did not end";
            for (pid_t pid : serverPids()) ::kill(pid, SIGKILL);
        }
    }

    // Processes running this test's copy of the server.
    std::set<int> serverPids() const { return kova::testsupport::processesRunning(server_); }

    // annalist-cli with `args`, standard input `input`; its exit code.
    int cli(std::vector<std::string> args, const std::string& input = {},
            std::string* output = nullptr) {
        args.insert(args.begin(), (kova::testsupport::buildBinDir() / "annalist-cli").string());
        ChildProcess c(args, true);
        c.send(input);
        c.closeStdin();
        const std::string out = c.readAll();
        if (output) *output = out;
        return c.wait();
    }

    // The files of one log, by name.
    static std::vector<stdfs::path> logFiles(const std::string& stem) {
        std::vector<stdfs::path> files;
        if (!stdfs::exists(host("d:\\log"))) return files;
        for (const auto& e : stdfs::directory_iterator(host("d:\\log")))
            if (e.path().filename().string().starts_with(stem)) files.push_back(e.path());
        return files;
    }
    static std::string logOf(const std::string& stem) {
        std::string all;
        for (const auto& f : logFiles(stem)) all += readFile(f);
        return all;
    }
    static bool waitForLines(const std::string& stem, std::size_t count) {
        return kova::testsupport::waitUntil(
            [&] { return testing::crlfLines(logOf(stem)).size() >= count; }, 30s);
    }

    // Points activation at a program that cannot serve, so that only a server this test starts
    // itself answers.
    void registerUnusableServer() {
        ClassRegistration r;
        r.clsid = CLSID_Annalist;
        r.description = "Annalist Class";
        r.progId = kAnnalistProgId;
        r.kind = ServerKind::Local;
        r.serverPath = "/bin/false";
        ASSERT_EQ(registerClass(r), S_OK);
    }

    stdfs::path bin_;
    stdfs::path server_;
};

std::string defaultValue(const std::string& path) {
    kova::registry::Key key;
    if (kova::registry::Key::open(kova::registry::kClassesRoot, path, &key) != 0)
        return "<missing>";
    std::string value;
    key.getString("", &value);
    return value;
}

TEST_F(ServerTest, RegistrationSwitchesWriteAndRemoveTheKeys) {
    CLSID clsid{};
    ASSERT_EQ(clsidFromProgId("Annalist.Annalist.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Annalist);
    ASSERT_EQ(clsidFromProgId("Annalist.Annalist", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Annalist);
    std::string command;
    ASSERT_EQ(localServerCommand(CLSID_Annalist, &command), S_OK);
    EXPECT_EQ(command, server_.string());
    const std::string clsidKey = "CLSID\\" + toString(CLSID_Annalist);
    EXPECT_EQ(defaultValue(clsidKey), "Annalist Class");
    EXPECT_EQ(defaultValue(clsidKey + "\\Programmable"), "");
    EXPECT_EQ(defaultValue(clsidKey + "\\TypeLib"), toString(LIBID_ANNALISTLib));
    EXPECT_EQ(defaultValue("Annalist.Annalist\\CurVer"), "Annalist.Annalist.1");
    EXPECT_EQ(defaultValue("AppID\\" + toString(APPID_Annalist)), "Annalist");
    EXPECT_EQ(defaultValue("TypeLib\\" + toString(LIBID_ANNALISTLib) + "\\1.0"),
              "Annalist 1.0 Type Library");

    ChildProcess again({server_.string(), "-regservers"}, true);
    EXPECT_EQ(again.wait(), 0);
    ChildProcess unreg({server_.string(), "-UnregServerS"}, true);
    ASSERT_EQ(unreg.wait(), 0) << unreg.readAll();
    EXPECT_NE(clsidFromProgId("Annalist.Annalist.1", &clsid), S_OK);
    EXPECT_EQ(defaultValue(clsidKey), "<missing>");
    EXPECT_EQ(defaultValue("AppID\\" + toString(APPID_Annalist)), "<missing>");
    EXPECT_TRUE(serverPids().empty());
}

TEST_F(ServerTest, TheConsoleToolWritesThroughAServerStartedOnDemand) {
    std::string out;
    ASSERT_EQ(cli({"--section", "CDM", "--device", "Shell", "hello", "world"}, "", &out), 0) << out;
    ASSERT_EQ(cli({"--section", "cdm", "--device", "shell", "--priority", "2"}, "from\r\n\nstdin\n",
                  &out),
              0)
        << out;
    ASSERT_EQ(
        cli({"--section", "cdm", "--device", "shell", "--hex", "--raw", "41 42 ff"}, "", &out), 0)
        << out;
    ASSERT_TRUE(waitForLines("cdm", 6));
    ASSERT_EQ(logFiles("cdm").size(), 1u);
    const auto lines = testing::crlfLines(logOf("cdm"));
    ASSERT_EQ(lines.size(), 6u) << logOf("cdm");
    const std::string stamp = R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "shell  INFO     hello")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "shell  INFO     world")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "shell  WARNING  from"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + "shell  WARNING  stdin")))
        << lines[3];
    EXPECT_EQ(lines[4], "00000000h:  41 42 FF " + std::string(15 + 2 + 24, ' ') + "   AB." +
                            std::string(13, ' '));
    EXPECT_EQ(lines[5], "");
    EXPECT_LE(serverPids().size(), 1u);
}

TEST_F(ServerTest, TheConsoleToolReportsFailures) {
    std::string out;
    EXPECT_EQ(cli({"--section", "cdm"}, "", &out), 2);
    EXPECT_NE(out.find("usage:"), std::string::npos);
    EXPECT_EQ(cli({"--section", "cdm", "--device", "d", "--hex", "4"}, "", &out), 2);
    EXPECT_NE(out.find("not hexadecimal"), std::string::npos);
    // A negative or out-of-range number is a usage error, never sent.
    for (const auto& [option, value] :
         {std::pair{"--priority", "-1"}, std::pair{"--priority", "3"}, std::pair{"--catalog", "-5"},
          std::pair{"--catalog", "99999999999"}})
        EXPECT_EQ(cli({"--section", "cdm", "--device", "d", option, value, "x"}, "", &out), 2)
            << option << " " << value;
    // Bad input lines are known only once the server is in use: that call fails, the rest go.
    EXPECT_EQ(cli({"--section", "cdm", "--device", "d", "--hex"}, "41\nxyz\n42\n", &out), 1);
    EXPECT_NE(out.find("not hexadecimal bytes: xyz"), std::string::npos);
    ASSERT_TRUE(waitForLines("cdm", 2));
}

TEST_F(ServerTest, ClientProcessesShareOneFileInOrder) {
    auto lines = [](const std::string& who) {
        std::string text;
        for (int i = 0; i < 300; ++i) text += who + " " + std::to_string(i) + "\n";
        return text;
    };
    const std::string tool = (kova::testsupport::buildBinDir() / "annalist-cli").string();
    ChildProcess a({tool, "--section", "shared", "--device", "a"});
    ChildProcess b({tool, "--section", "shared", "--device", "b"});
    a.send(lines("a"));
    b.send(lines("b"));
    a.closeStdin();
    b.closeStdin();
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    ASSERT_TRUE(waitForLines("shared", 600));
    int next[2] = {0, 0};
    for (const std::string& line : testing::crlfLines(logOf("shared"))) {
        const std::string data = line.substr(line.rfind("  ") + 2);
        const int who = data[0] == 'a' ? 0 : 1;
        EXPECT_EQ(data, std::string(1, data[0]) + " " + std::to_string(next[who]++));
    }
    EXPECT_EQ(next[0], 300);
    EXPECT_EQ(next[1], 300);
}

TEST_F(ServerTest, RecordsOfAClientThatDiesAreStillWritten) {
    ChildProcess client({(kova::testsupport::buildBinDir() / "annalist_client_helper").string(),
                         "cdm", "doomed", "5"});
    ASSERT_EQ(client.readLine(60s), "sent");
    EXPECT_EQ(logOf("cdm"), "");  // catalogue 1: still queued
    ::kill(client.pid(), SIGKILL);
    client.wait();
    ASSERT_TRUE(waitForLines("cdm", 5));
    EXPECT_NE(logOf("cdm").find("  doomed  INFO     queued 4\r\n"), std::string::npos);
}

// The server started by this test, so that its exit code can be checked.
class OwnServerTest : public ServerTest {
  protected:
    // Creates an object once the server answers; the result of the last attempt.
    HRESULT createWhenUp(ChildProcess& server, ComPtr<IAnnalist>* out) {
        HRESULT hr = E_FAIL;
        kova::testsupport::waitUntil(
            [&] {
                hr = createInstance(kAnnalistProgId, out, CLSCTX_LOCAL_SERVER);
                return hr == S_OK || !server.running();
            },
            60s);
        return hr;
    }
};

TEST_F(OwnServerTest, CallsFromAnotherProcessAndACleanIdleEnd) {
    registerUnusableServer();
    ChildProcess server({server_.string()}, true);
    ComPtr<IAnnalist> log;
    ASSERT_EQ(createWhenUp(server, &log), S_OK);
    EXPECT_EQ(log->hrLog(Bstr(u"too early").get(), 1, 0), E_FAIL);
    ASSERT_EQ(log->hrInitLog(Bstr(u"cdm").get(), Bstr(u"Proxy").get()), S_OK);
    // The threads that serve calls (and every other) run as batch threads, so that an arriving
    // request does not preempt the caller that is about to wait for it.
    for (const auto& task :
         stdfs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task"))
        EXPECT_EQ(::sched_getscheduler(std::stoi(task.path().filename().string())), SCHED_BATCH)
            << task.path();
    EXPECT_EQ(log->hrInitLog(Bstr(u"cdm").get(), Bstr(u"again").get()), E_FAIL);
    EXPECT_EQ(log->hrLog(nullptr, 1, 0), E_FAIL);
    EXPECT_EQ(log->hrLogVariant(Variant(u"text"), 1, 0, 0), E_FAIL);
    SAFEARRAY* bytes = safeArrayCreateVector(VT_UI1, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        BYTE b = static_cast<BYTE>('x' + i);
        safeArrayPutElement(bytes, i, &b);
    }
    Variant v;
    v.setArray(VT_UI1, bytes);
    EXPECT_EQ(log->hrLogVariant(v, 0, 0, 3), S_OK);
    EXPECT_EQ(log->hrSetConfig(Bstr(u"a").get(), Bstr(u"b").get()), S_OK);
    Bstr value;
    EXPECT_EQ(log->hrGetConfig(Bstr(u"a").get(), value.put()), S_OK);
    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(log->hrLog(Bstr(u"through the proxy").get(), 1, 1), S_OK);
    EXPECT_EQ(log->hrWriteAllLog(), S_OK);
    ASSERT_TRUE(waitForLines("cdm", 3));
    EXPECT_EQ(log->hrCloseLog(), S_OK);
    EXPECT_EQ(log->hrCloseLog(), E_FAIL);
    log = nullptr;
    const std::string content = logOf("cdm");
    EXPECT_NE(content.find("  proxy  ERROR    \r\n00000000h:  78 79 7A "), std::string::npos)
        << content;
    EXPECT_NE(content.find("  proxy  INFO     through the proxy\r\n"), std::string::npos);
    EXPECT_NE(readFile(host("d:\\atmannalist.txt")).find("LogID: cdm"), std::string::npos);
    shutdownRuntime();
    EXPECT_EQ(server.wait(), 0) << server.readAll();
}

// What a service manager (SIGTERM) or a terminal (SIGINT) sends to end the server: it takes no
// new clients, writes every record it has acknowledged and ends with exit code 0.
TEST_F(OwnServerTest, SigtermAndSigintWriteEveryAcknowledgedRecordAndEndWithZero) {
    registerUnusableServer();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        stdfs::remove_all(host("d:\\log"));
        ChildProcess server({server_.string()}, true);
        ComPtr<IAnnalist> log;
        ASSERT_EQ(createWhenUp(server, &log), S_OK);
        ASSERT_EQ(log->hrInitLog(Bstr(u"cdm").get(), Bstr(u"queued").get()), S_OK);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(log->hrLog(Bstr::fromUtf8("record " + std::to_string(i)).get(), 1, 1), S_OK);
        EXPECT_EQ(logOf("cdm"), "");  // catalogue 1, MaxQueueCount 200: all still queued
        ASSERT_EQ(::kill(server.pid(), signal), 0);
        EXPECT_EQ(server.wait(), 0) << server.readAll();
        const auto lines = testing::crlfLines(logOf("cdm"));
        ASSERT_EQ(lines.size(), 5u) << logOf("cdm");
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(lines[i].ends_with("  queued  INFO     record " + std::to_string(i)))
                << lines[i];
        log = nullptr;  // its server is gone: the release finds the connection closed
        shutdownRuntime();
    }
}

TEST_F(OwnServerTest, AFatalSignalIsReportedWhenAskedAndStillEndsTheServer) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes the signal first and runs the crash handler later, from its own
    // deferred delivery, where the handler's raw system calls and snapshot are not what a release
    // build runs; the crash layer's own tests cover the handler in programs built without it.
    GTEST_SKIP() << "a fatal-signal handler is not checked under ThreadSanitizer";
#endif
    struct Case {
        const char* runMode;
        std::uint32_t popup;
        bool reported;
    };
    const Case cases[] = {
        {"Production", 1, true},   // the handler reports, then the signal ends the process
        {"Production", 0, false},  // the handler reports nothing
        {"Develop", 1, false},     // no handler: the signal's own default
    };
    registerUnusableServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.runMode) + ", PopupMsgBox " + std::to_string(c.popup));
        kova::registry::Key key;
        ASSERT_EQ(kova::registry::Key::create(kova::registry::kLocalMachine, kSettingsKey, &key),
                  0u);
        ASSERT_EQ(key.setString("RunMode", c.runMode), 0u);
        ASSERT_EQ(key.setDword("PopupMsgBox", c.popup), 0u);
        ChildProcess server({server_.string()}, true);
        ComPtr<IAnnalist> log;
        ASSERT_EQ(createWhenUp(server, &log), S_OK);  // settings read, handler in place
        // An abort stands for any fatal fault (the sanitizers keep the memory faults' signals).
        ASSERT_EQ(::kill(server.pid(), SIGABRT), 0);
        EXPECT_EQ(server.wait(), 128 + SIGABRT);
        const bool reported =
            server.readAll().find("KovaAnnalist: UnHandledException occored!!!") !=
            std::string::npos;
        EXPECT_EQ(reported, c.reported);
        log = nullptr;  // its server is gone: the release finds the connection closed
        shutdownRuntime();
    }
}

TEST_F(OwnServerTest, AMissingConfigurationEndsTheServerWithMinusOne) {
    registerUnusableServer();
    stdfs::remove(bin_ / "KovaAnnalist.cfg");
    ChildProcess server({server_.string()}, true);
    ComPtr<IAnnalist> log;
    EXPECT_NE(createWhenUp(server, &log), S_OK);
    EXPECT_EQ(server.wait(), 255);
    EXPECT_NE(server.readAll().find("error: Can not find " + (bin_ / "KovaAnnalist.cfg").string()),
              std::string::npos);
}

}  // namespace
}  // namespace annalist
