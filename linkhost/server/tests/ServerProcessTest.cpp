// The server end to end: `linkhost` started by activation in the test's system root, clients in
// this process and in separate processes (linkhost_test_client) sharing an echo line on COM3
// that is left at the system's default settings; exclusive use, events, clients that end or
// die, the end of the server and its registration.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "LinkhostTesting.h"
#include "kova/registry.h"

namespace linkhost::testing {
namespace {

using namespace std::chrono_literals;
using kova::com::test::processEnded;
using namespace kova::com;

void SendUnasked(kova::sim::EchoDevice& echo, const std::string& bytes) {
    echo.sendUnasked({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// One RecvData on `comm`: its result and the bytes.
std::pair<HRESULT, std::string> Receive(IComm* comm, int timeout) {
    unsigned char buf[64];
    int got = 0;
    const HRESULT hr = comm->RecvData(sizeof buf, &got, buf, timeout);
    return {hr, std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(got))};
}

// A sink of this process that notes each block it is offered in a shared record, and takes it
// or not.
class OrderSink : public ComObject<OrderSink, ICommEvents> {
  public:
    OrderSink(std::string name, bool takes, std::vector<std::string>& seen, std::mutex& mutex)
        : m_name(std::move(name)), m_takes(takes), m_seen(seen), m_mutex(mutex) {}
    HRESULT OnError(int, char*) override { return S_OK; }
    HRESULT OnDataReceived(int len, unsigned char* data, char*) override {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(m_name + ":" +
                         std::string(reinterpret_cast<char*>(data), std::size_t(len)));
        return m_takes ? S_OK : S_FALSE;
    }

  private:
    std::string m_name;
    bool m_takes;
    std::vector<std::string>& m_seen;
    std::mutex& m_mutex;
};

TEST_F(ServerTest, ClientProcessesShareOneEchoLine) {
    StartEcho();
    auto a = Client({"3", "xfer", "A1A2A3"});
    auto b = Client({"3", "xfer", "B1B2"});
    auto mine = NewComm();
    ASSERT_EQ(mine->InitComm(ComLink(), 0), S_OK);
    unsigned char send[] = {'p', 'i', 'n', 'g'};
    unsigned char buf[16];
    int got = 0;
    // Each exchange holds the section, so answers never mix.
    EXPECT_EQ(mine->SendAndRecvData(4, send, sizeof buf, &got, buf, 2000, 1), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), std::size_t(got)), "ping");
    EXPECT_EQ(mine->ReleaseExclusive(), S_OK);
    EXPECT_EQ(a->readLine(), "init hr=00000000");
    EXPECT_EQ(a->readLine(), "hr=00000000 data=A1A2A3");
    EXPECT_EQ(b->readLine(), "init hr=00000000");
    EXPECT_EQ(b->readLine(), "hr=00000000 data=B1B2");
    EXPECT_EQ(a->wait(), 0);
    EXPECT_EQ(b->wait(), 0);
    // The others have closed their objects; the line stays open for this one.
    got = 0;
    EXPECT_EQ(mine->SendAndRecvData(4, send, sizeof buf, &got, buf, 2000), S_OK);
    EXPECT_EQ(got, 4);
}

// A client holding the exclusive section keeps others out until it releases it: by ending
// cleanly or by dying, when its objects are released at once and the section passes on.
TEST_F(ServerTest, ExclusiveSectionPassesOnWhenItsHolderEndsOrDies) {
    StartEcho();
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        auto holder = Client({"3", "hold"});
        ASSERT_EQ(holder->readLine(), "init hr=00000000");
        ASSERT_EQ(holder->readLine(), "held hr=00000000");
        auto mine = NewComm();
        ASSERT_EQ(mine->InitComm(ComLink(), 0), S_OK);
        EXPECT_EQ(mine->EnterExclusiveSend(300), E_FAIL);
        holder->kill(signal);
        holder->wait();
        EXPECT_EQ(mine->EnterExclusiveSend(10000), S_OK);
        unsigned char send[] = {1, 2, 3};
        unsigned char buf[8];
        int got = 0;
        EXPECT_EQ(mine->SendAndRecvData(3, send, sizeof buf, &got, buf, 2000), S_OK);
        EXPECT_EQ(got, 3);
        EXPECT_EQ(mine->ReleaseExclusive(), S_OK);
    }
    // With the last user gone the line closes and the server ends.
    ASSERT_TRUE(ServerEnds());
    EXPECT_NE(Log().find("Linkhost exit"), std::string::npos);
}

TEST_F(ServerTest, ExclusiveSendAndRecvKeepsTheSectionAcrossProcesses) {
    StartEcho();
    auto mine = NewComm();
    ASSERT_EQ(mine->InitComm(ComLink(), 0), S_OK);
    unsigned char send[] = {9, 8};
    unsigned char buf[8];
    int got = 0;
    ASSERT_EQ(mine->SendAndRecvData(2, send, sizeof buf, &got, buf, 2000, 1), S_OK);
    auto other = Client({"3", "xfer", "0102"});
    EXPECT_EQ(other->readLine(), "init hr=00000000");
    // The other process's exchange waits for the section.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(processEnded(other->pid()));
    EXPECT_EQ(mine->ReleaseExclusive(), S_OK);
    EXPECT_EQ(other->readLine(), "hr=00000000 data=0102");
}

// A client waiting in RecvData without time-out that dies: its call is cancelled, its object
// released, the line closed and the server ends.
TEST_F(ServerTest, ClientDyingInAnEndlessReceiveLeavesNothingBehind) {
    StartEcho({.echo = false});
    auto waiter = Client({"3", "recv"});
    ASSERT_EQ(waiter->readLine(), "init hr=00000000");
    ASSERT_EQ(waiter->readLine(), "waiting");
    ASSERT_EQ(ServerPids().size(), 1u);
    std::this_thread::sleep_for(200ms);  // the receive reaches the server
    waiter->kill(SIGKILL);
    waiter->wait();
    ASSERT_TRUE(ServerEnds());
    const std::string log = Log();
    // The receive was under way and ended cancelled, before the object closed its link.
    const auto cancelled =
        log.find("ERROR: RecvData: p_iLen = 16, p_piRecvLen = 0, p_iTimeOut = -1");
    ASSERT_NE(cancelled, std::string::npos);
    EXPECT_LT(cancelled, log.rfind("CloseComm: ends"));
    EXPECT_NE(log.find("Linkhost exit"), std::string::npos);
}

// Events go to the sinks of every listening object, in other processes too; a block a sink took
// is gone, one that no sink took stays for RecvData, with or without events on.
TEST_F(ServerTest, EventsReachSinksInTwoProcessesAndUntakenDataStaysForRecvData) {
    StartEcho({.echo = false});
    auto taker = Client({"3", "sink", "take"});
    auto refuser = Client({"3", "sink", "refuse"});
    for (auto* c : {taker.get(), refuser.get()}) {
        ASSERT_EQ(c->readLine(), "init hr=00000000");
        ASSERT_EQ(c->readLine(), "ready hr=00000000");
    }
    auto plain = NewComm();
    ASSERT_EQ(plain->InitComm(ComLink(), 0), S_OK);
    auto listening = NewComm();
    ASSERT_EQ(listening->InitComm(ComLink(), 1), S_OK);  // events on, no sink

    SendUnasked(*m_echo, "AB");
    EXPECT_EQ(taker->readLine(), "event 4142");
    EXPECT_EQ(refuser->readLine(), "event 4142");
    EXPECT_EQ(Receive(plain.get(), 300).first, E_FAIL);  // taken: gone

    taker->kill(SIGTERM);
    EXPECT_EQ(taker->wait(), 0);
    SendUnasked(*m_echo, "CD");
    EXPECT_EQ(refuser->readLine(), "event 4344");
    EXPECT_EQ(Receive(listening.get(), 2000), (std::pair<HRESULT, std::string>{S_OK, "CD"}));
    SendUnasked(*m_echo, "EF");
    EXPECT_EQ(refuser->readLine(), "event 4546");
    EXPECT_EQ(Receive(plain.get(), 2000), (std::pair<HRESULT, std::string>{S_OK, "EF"}));

    // Sinks of one object are called in connection order, all of them, until one takes.
    std::mutex mutex;
    std::vector<std::string> seen;
    auto first = OrderSink::create("first", false, seen, mutex);
    auto second = OrderSink::create("second", true, seen, mutex);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(listening.as<IConnectionPointContainer>()->FindConnectionPoint(ICommEvents::iid,
                                                                             point.put()),
              S_OK);
    DWORD cookies[2] = {};
    ASSERT_EQ(point->Advise(first->identity(), &cookies[0]), S_OK);
    ASSERT_EQ(point->Advise(second->identity(), &cookies[1]), S_OK);
    SendUnasked(*m_echo, "GH");
    EXPECT_EQ(refuser->readLine(), "event 4748");
    ASSERT_TRUE(kova::testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"first:GH", "second:GH"}));
    EXPECT_EQ(Receive(plain.get(), 300).first, E_FAIL);  // the second sink took it
    point->Unadvise(cookies[0]);
    point->Unadvise(cookies[1]);
}

// With CommTrace set the server writes INFO lines: transfers, the receive line of RecvData and
// the blocks that sinks took.
TEST_F(ServerTest, CommTraceOptionAddsInfoLines) {
    namespace reg = kova::registry;
    reg::Key options;
    ASSERT_EQ(reg::Key::create(reg::kLocalMachine,
                               "SOFTWARE\\KovaBanking\\Marlin\\Linkhost\\Options", &options),
              0);
    ASSERT_EQ(options.setDword("CommTrace", 1), 0);
    StartEcho();
    auto comm = NewComm();
    ASSERT_EQ(comm->InitComm(ComLink(), 0), S_OK);
    unsigned char bytes[] = {'h', 'i'};
    LONG iden = -1;
    EXPECT_EQ(comm->SendData(0, bytes, &iden), S_OK);  // nothing to send
    ASSERT_EQ(comm->SendData(2, bytes, &iden), S_OK);
    EXPECT_NE(iden, -1);
    EXPECT_EQ(Receive(comm.get(), -1), (std::pair<HRESULT, std::string>{S_OK, "hi"}));
    EXPECT_EQ(Receive(comm.get(), 0).first, E_FAIL);
    char done = 5;
    EXPECT_EQ(comm->CancelSendData(0, &done), S_OK);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(comm->CancelRecvData(), S_OK);
    EXPECT_EQ(comm->ClearRecvBuf2(), S_OK);
    comm.reset();
    ASSERT_TRUE(ServerEnds());
    const std::string log = Log();
    EXPECT_NE(log.find("INFO: RecvData: p_iLen = 64, p_piRecvLen = 2, p_iTimeOut = -1"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR: RecvData: p_iLen = 64, p_piRecvLen = 0, p_iTimeOut = 0"),
              std::string::npos);
    EXPECT_NE(log.find("SEND TO SERIAL("), std::string::npos);
}

TEST_F(ServerTest, RefusedLinksAndUnconfiguredObjects) {
    auto comm = NewComm();
    unsigned char byte = 0;
    EXPECT_EQ(comm->SendData(1, &byte, nullptr), E_POINTER);
    EXPECT_EQ(comm->ExtendComm(1, Variant(), nullptr), E_POINTER);
    struct Case {
        std::int32_t kind;
        bool second;
        HRESULT expected;
    };
    for (const Case& c :
         {Case{COMM_USB, false, E_FAIL}, Case{COMM_USB, true, E_FAIL}, Case{7, false, E_FAIL},
          Case{0, true, E_FAIL}, Case{COMM_COMBOARD, false, E_POINTER},
          Case{COMM_TCPIP, true, E_POINTER}}) {
        SCOPED_TRACE(c.kind);
        if (c.second) {
            tCommCfg2 cfg{};
            cfg.eCommType = static_cast<CommType>(c.kind);
            std::memset(&cfg.unCommInfo, 'x', sizeof cfg.unCommInfo);  // no terminator anywhere
            EXPECT_EQ(comm->InitComm2(cfg, 0), c.expected);
        } else {
            tCommCfg cfg{};
            cfg.eCommType = static_cast<CommType>(c.kind);
            std::memset(&cfg.unCommInfo, 'x', sizeof cfg.unCommInfo);
            EXPECT_EQ(comm->InitComm(cfg, 0), c.expected);
        }
    }
    EXPECT_EQ(comm->GetCurrentCfg(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(comm->GetCurrentCfg2(nullptr, nullptr), E_FAIL);
    comm.reset();
    ASSERT_TRUE(ServerEnds());
    const std::string log = Log();
    EXPECT_NE(log.find("SendData: m_pDeviceObject = NULL"), std::string::npos);
    EXPECT_EQ(log.find("ExtendComm: m_pDeviceObject"), std::string::npos);
    EXPECT_NE(log.find("InitComm: Use InitComm2 instead to support USB init."), std::string::npos);
    EXPECT_NE(log.find("InitComm2: Unknow COMM type."), std::string::npos);
    EXPECT_NE(log.find("ERROR: InitComm: error - CSerialEx::CreateInstance fail"),
              std::string::npos);
    EXPECT_EQ(log.find("CTcpipComm::CreateInstance fail"), std::string::npos);
}

// The echo line starts at the system's default (cooked) settings; the link sets it up as the
// record asks, so bytes a cooked line would translate, swallow or act on come back unchanged.
TEST_F(ServerTest, LineIsSetUpAsConfiguredWhateverItsStartingState) {
    StartEcho();
    auto comm = NewComm();
    ASSERT_EQ(comm->InitComm(ComLink(), 0), S_OK);
    unsigned char send[] = {'\r', '\n', 0x03, 0x04, 0x11, 0x13, 0x1A, 0x7F, 0xFF, 0x00, 'z'};
    unsigned char buf[32];
    int got = 0;
    ASSERT_EQ(comm->SendAndRecvData(sizeof send, send, sizeof buf, &got, buf, 2000), S_OK);
    ASSERT_EQ(got, static_cast<int>(sizeof send));
    EXPECT_EQ(std::memcmp(buf, send, sizeof send), 0);
}

TEST_F(ServerTest, CurrentConfigurationIsTheLineAsSet) {
    StartEcho();
    auto comm = NewComm();
    tCommCfg link = ComLink();
    link.unCommInfo.sComInfo.BaudRate = 19200;
    char extra[] = "extra";
    link.pcExtern = extra;
    ASSERT_EQ(comm->InitComm(link, 1), S_OK);
    tCommCfg current{};
    char events = 0;
    ASSERT_EQ(comm->GetCurrentCfg(&current, &events), S_OK);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(current.eCommType, COMM_COM);
    EXPECT_EQ(current.unCommInfo.sComInfo.iComID, 3u);
    EXPECT_EQ(current.unCommInfo.sComInfo.BaudRate, 19200u);
    FreeCommCfg(current);
    tCommCfg2 current2{};
    ASSERT_EQ(comm->GetCurrentCfg2(&current2, &events), S_OK);
    EXPECT_EQ(current2.unCommInfo.sComInfo.BaudRate, 19200u);
    FreeCommCfg(current2);
}

// SIGTERM (a service manager) ends the server cleanly even while a client waits in an endless
// RecvData: the connections close, the lines with them, and the trace queue is written.
TEST_F(ServerTest, EndsCleanlyOnSigterm) {
    StartEcho({.echo = false});
    auto comm = NewComm();
    ASSERT_EQ(comm->InitComm(ComLink(), 1), S_OK);
    auto waiter = Client({"3", "recv"});
    ASSERT_EQ(waiter->readLine(), "init hr=00000000");
    ASSERT_EQ(waiter->readLine(), "waiting");
    const auto pids = ServerPids();
    ASSERT_EQ(pids.size(), 1u);
    ::kill(*pids.begin(), SIGTERM);
    ASSERT_TRUE(ServerEnds());
    unsigned char byte = 0;
    EXPECT_EQ(comm->SendData(1, &byte, nullptr), RPC_E_DISCONNECTED);
    EXPECT_EQ(waiter->readLine(), "hr=80010108 data=");  // RPC_E_DISCONNECTED
    const std::string log = Log();
    const auto closed = log.find("CloseComm: ends");
    const auto exit = log.rfind("Linkhost exit");  // the registration run logged one first
    EXPECT_NE(closed, std::string::npos);
    ASSERT_NE(exit, std::string::npos);
    EXPECT_LT(closed, exit);
}

// A server whose starter never makes an object (it went away during activation) does not stay.
TEST_F(ServerTest, ServerWithoutAnyClientEndsAfterTheGrace) {
    kova::com::test::ChildProcess server({m_server.string(), "-Embedding"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_NE(Log().rfind("SYSTEM: Linkhost exit"), std::string::npos);
}

void ExpectCrashReport(const std::filesystem::path& path) {
    const std::string report = ReadText(path);
    EXPECT_EQ(report.rfind("//=====================================================\r\n"
                           "Exception code: C0000005 ACCESS_VIOLATION\r\n"
                           "Fault address:  ",
                           0),
              0u)
        << path << ": " << report.substr(0, 400);
    EXPECT_NE(report.find("\r\nCall stack:\r\n"), std::string::npos);
    EXPECT_NE(report.find("Global Variables\r\n"), std::string::npos);
}

TEST_F(ServerTest, AFaultIsReportedBesideTheExecutableAndEndsTheServer) {
    StartEcho();
    FaultTheServer();
    ExpectCrashReport(m_bin / "linkhost.RPT");
}

void SetTraceFolder(const std::string& folder) {
    namespace reg = kova::registry;
    reg::Key options;
    ASSERT_EQ(reg::Key::create(reg::kLocalMachine,
                               "SOFTWARE\\KovaBanking\\Marlin\\Linkhost\\Options", &options),
              0);
    ASSERT_EQ(options.setString("TraceFolder", folder), 0);
}

// An installed server's own folder is read-only to it: the option moves the trace log and the
// crash report to a folder it may write, made when missing.
TEST_F(ServerTest, TraceFolderOptionHoldsTheTraceAndTheCrashReport) {
    const std::filesystem::path folder = root() / "log" / "kova";
    SetTraceFolder(folder.string());
    std::filesystem::remove(m_bin / "comlog.txt");  // the set-up's registration wrote it there
    StartEcho();
    NewComm().reset();
    ASSERT_TRUE(ServerEnds());
    const std::string log = ReadText(folder / "comlog.txt");
    EXPECT_NE(log.find("SYSTEM: Linkhost start"), std::string::npos) << log;
    EXPECT_NE(log.find("SYSTEM: Linkhost exit"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(m_bin / "comlog.txt"));

    FaultTheServer();
    ExpectCrashReport(folder / "linkhost.RPT");
    EXPECT_FALSE(std::filesystem::exists(m_bin / "linkhost.RPT"));
}

// A folder the server cannot use is named in one line on its standard error and in its trace,
// which goes beside the executable as without the option.
TEST_F(ServerTest, UnusableTraceFolderFallsBackBesideTheExecutableAndSaysSo) {
    std::ofstream(root() / "taken") << "a file where the folder should be";
    const std::string cases[] = {(root() / "taken").string(), "relative/traces"};
    for (const std::string& configured : cases) {
        SCOPED_TRACE(configured);
        SetTraceFolder(configured);
        std::filesystem::remove(m_bin / "comlog.txt");
        // The server's standard error, read through the pipe on the child's standard output.
        kova::com::test::ChildProcess p(
            {"/bin/sh", "-c", "exec \"$0\" -RegServer 2>&1", m_server.string()});
        const std::string line = p.readLine();
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(line.rfind("linkhost: TraceFolder \"" + configured + "\" ", 0), 0u) << line;
        EXPECT_NE(line.find("traces go beside the executable in " + m_bin.string()),
                  std::string::npos)
            << line;
        EXPECT_EQ(p.readLine(), "") << "one line";
        const std::string log = Log();
        EXPECT_NE(log.find("ERROR: " + line), std::string::npos) << log;
    }
}

TEST_F(ServerTest, RegistrationSwitchesWriteAndRemoveTheKeys) {
    namespace reg = kova::registry;
    const std::string clsid = "CLSID\\" + toString(CLSID_Comm);
    const std::string appid = "AppID\\" + toString(APPID_Linkhost);
    const auto exists = [](const std::string& key) {
        reg::Key k;
        return reg::Key::open(reg::kClassesRoot, key, &k, reg::KEY_READ) == 0;
    };
    for (const char* unregister : {"-UnregServer", "/unregserver"}) {
        for (const char* key : {"Linkhost.Comm.1", "Linkhost.Comm\\CurVer", "AppID\\linkhost"})
            EXPECT_TRUE(exists(key)) << key;
        EXPECT_TRUE(exists(clsid + "\\LocalServer32"));
        EXPECT_TRUE(exists(appid));
        std::string local;
        ASSERT_EQ(localServerCommand(CLSID_Comm, &local), S_OK);
        EXPECT_EQ(local, m_server.string());
        EXPECT_EQ(RunServer(unregister), 0);
        for (const std::string& key : {std::string("Linkhost.Comm.1"), std::string("Linkhost.Comm"),
                                       clsid, std::string("AppID\\linkhost")})
            EXPECT_FALSE(exists(key)) << key;
        EXPECT_TRUE(exists(appid));  // it keeps what an installer put there
        EXPECT_EQ(RunServer("/regserver"), 0);
    }
    EXPECT_EQ(RunServer("-REGSERVER"), 0);
    EXPECT_TRUE(ServerPids().empty());  // a switch never leaves a server running
    const std::string log = Log();
    EXPECT_NE(log.find("SYSTEM: Linkhost start"), std::string::npos);
    EXPECT_NE(log.find("SYSTEM: Linkhost exit"), std::string::npos);
}

}  // namespace
}  // namespace linkhost::testing
