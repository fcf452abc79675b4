// Out-of-process activation and marshalling against the test local server: starting it on
// first use, reuse by a second client, ending with its last object, every kind of argument,
// concurrent calls, callbacks, dying clients and servers, and malformed input.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "kova/com/activation.h"
#include "kova/com/safearray.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "kova/testsupport/TempRoot.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/test_marshal.h"

namespace kova::com::test {
namespace {

using namespace std::chrono_literals;

// Fixture that registers the test local server under CLSID_TestLocalService before each test.
// After each test it waits for every server pid it recorded to exit.
class LocalServerTest : public testsupport::RootedTest {
  protected:
    // The environment variable is set before registration and any activation, so each server
    // process started later inherits it. The 15 s start timeout bounds the wait for a started
    // server to come up.
    void SetUp() override {
        ::setenv("KOVA_TEST_IDLE_MS", "100", 1);
        setServerStartTimeout(15s);
        registerServer(server.string());
    }

    // shutdownRuntime runs before the wait because servers are expected to end only once this
    // client lets go. Any server still running after 15 s is reported and killed so later tests do
    // not meet it.
    void TearDown() override {
        shutdownRuntime();
        // Every server of this test ends with its clients; one that does not is a failure.
        for (pid_t pid : serverPids_) {
            if (!testsupport::waitUntil([&] { return processEnded(pid); }, 15s)) {
                ADD_FAILURE() << "server " << pid << " did not end";
                ::kill(pid, SIGKILL);
            }
        }
    }

    // Static so a test can register the class again with another command line. The later call is
    // relied on to replace the earlier server command for the same CLSID.
    static void registerServer(const std::string& command) {
        ClassRegistration r;
        r.clsid = CLSID_TestLocalService;
        r.description = "TestLocalService Class";
        r.progId = "KovaTest.LocalService.1";
        r.versionIndependentProgId = "KovaTest.LocalService";
        r.kind = ServerKind::Local;
        r.serverPath = command;
        ASSERT_EQ(registerClass(r), S_OK);
    }

    // Activates the class only as a local server and records the server's pid for TearDown.
    // Comparing hresultName strings makes a failure print a readable name instead of a number.
    ComPtr<ITestService> create() {
        ComPtr<ITestService> s;
        const HRESULT hr = createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER);
        EXPECT_EQ(hresultName(hr), "S_OK");
        if (s) remember(s.get());
        return s;
    }

    // Adds each distinct positive pid once. If Info does not fill in the pid it stays 0 and
    // nothing is recorded.
    pid_t remember(ITestService* s) {
        int pid = 0;
        s->Info(&pid, nullptr);
        if (pid > 0 && std::find(serverPids_.begin(), serverPids_.end(), pid) == serverPids_.end())
            serverPids_.push_back(pid);
        return pid;
    }

    // Returns -1 when Info does not fill in the count.
    static int liveObjects(ITestService* s) {
        int live = -1;
        s->Info(nullptr, &live);
        return live;
    }

    const std::filesystem::path server = binDir() / "com_test_local_server";
    std::vector<pid_t> serverPids_;
};

// A client's event sink; answers each event with a chosen HRESULT and records what it got.
class Sink : public ComObject<Sink, ITestEvents> {
  public:
    // answer_ is returned from every event, which lets a test make one sink fail a call.
    explicit Sink(HRESULT answer) : answer_(answer) {}
    HRESULT OnText(BSTR text) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(bstrToUtf8(text));
        return answer_;
    }
    // Keeps only the latest block, replacing any earlier one, and sets *remove to 1 on every call.
    HRESULT OnData(int len, unsigned char* data, char* remove) override {
        std::lock_guard lock(mutex_);
        data_.assign(data, data + len);
        *remove = 1;
        return answer_;
    }
    // The accessors return copies under the lock because events are recorded under the same mutex.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<unsigned char> data() {
        std::lock_guard lock(mutex_);
        return data_;
    }

  private:
    const HRESULT answer_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<unsigned char> data_;
};

// The first activation must start a separate process. Later activations by either ProgID must
// reach the same server pid.
TEST_F(LocalServerTest, FirstActivationStartsTheServerAndLaterOnesReuseIt) {
    ComPtr<ITestService> first = create();
    ASSERT_TRUE(first);
    const pid_t pid = remember(first.get());
    EXPECT_NE(pid, ::getpid());
    int sum = 0;
    EXPECT_EQ(first->Add(20, 22, &sum), S_OK);
    EXPECT_EQ(sum, 42);

    for (const char* progId : {"KovaTest.LocalService.1", "KovaTest.LocalService"}) {
        ComPtr<ITestService> again;
        ASSERT_EQ(createInstance(progId, &again), S_OK) << progId;
        EXPECT_EQ(remember(again.get()), pid) << progId;
    }
    // A second client process finds the same server.
    std::string out;
    // The client's info command must print a line starting with "pid <n> " naming the same server.
    ASSERT_EQ(runProgram({(binDir() / "com_test_client").string(), "info"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("pid " + std::to_string(pid) + " ", 0), 0u) << out;
    // Its endpoint is private to this user.
    struct stat st {};
    // The endpoint is a Unix socket under the system root, named after the braced CLSID. Mode 0600
    // allows only the owner to read and write it.
    const auto endpoint =
        fs::systemRoot() / "run" / "com" / (toString(CLSID_TestLocalService) + ".sock");
    ASSERT_EQ(::stat(endpoint.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two live objects keep the server alive. It must survive losing one of them, and it must exit
// after the last one goes.
TEST_F(LocalServerTest, ServerEndsWhenItsLastObjectGoes) {
    ComPtr<ITestService> service = create();
    ComPtr<ITestService> child;
    ASSERT_EQ(service->CreateChild(child.put()), S_OK);
    const pid_t pid = remember(service.get());
    // The service and its child count as two live objects in the server.
    EXPECT_EQ(liveObjects(service.get()), 2);
    service.reset();
    // A release travels one way; the child still holds the server.
    EXPECT_TRUE(testsupport::waitUntil([&] { return liveObjects(child.get()) == 1; }));
    EXPECT_FALSE(processEnded(pid));
    child.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }, 10s));
    // The next activation starts a new one.
    ComPtr<ITestService> next = create();
    ASSERT_TRUE(next);
    // The next activation must report a different pid, which shows a new process was started.
    EXPECT_NE(remember(next.get()), pid);
}

// Each argument kind makes a round trip through the marshaller and is checked against the values
// the server computes.
TEST_F(LocalServerTest, CarriesIntsBlocksStringsArraysRecordsAndObjects) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);

    // Byte blocks: in with its length, out with capacity and actual length.
    unsigned char in[5] = {1, 2, 3, 4, 5};
    unsigned char out[8] = {};
    int outLen = -1;
    // Echo gets 5 input bytes and an output capacity of 3. The expected output is the first 3
    // input bytes in reverse order, {3, 2, 1}. The fourth byte of out stays 0, which shows nothing
    // was written past the reported length.
    ASSERT_EQ(s->Echo(5, in, 3, &outLen, out), S_OK);
    EXPECT_EQ(outLen, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{3, 2, 1, 0}));
    EXPECT_EQ(s->Echo(0, nullptr, 0, &outLen, nullptr), S_OK);  // empty blocks
    EXPECT_EQ(outLen, 0);
    // A null length pointer gives E_POINTER.
    EXPECT_EQ(s->Echo(1, in, 1, nullptr, out), E_POINTER);  // a null [out] stays null

    // Strings, including a null BSTR and text beyond ASCII.
    Bstr greeting;
    // The multi-byte UTF-8 text is turned into a BSTR, goes across and comes back with "Hello, "
    // in front. A null BSTR comes back as the prefix alone, so it is treated as empty text.
    ASSERT_EQ(s->Greet(Bstr::fromUtf8("\xE4\xB8\x96\xE7\x95\x8C").get(), greeting.put()), S_OK);
    EXPECT_EQ(greeting.utf8(), "Hello, \xE4\xB8\x96\xE7\x95\x8C");
    ASSERT_EQ(s->Greet(nullptr, greeting.put()), S_OK);
    EXPECT_EQ(greeting.utf8(), "Hello, ");

    // VARIANT arrays keep their lower bound.
    SAFEARRAY* values = safeArrayCreateVector(VT_VARIANT, 1, 3);
    Variant a(LONG{5}), b(u"7"), c(true);
    safeArrayPutElement(values, 1, &a);
    safeArrayPutElement(values, 2, &b);
    safeArrayPutElement(values, 3, &c);
    Variant arg;
    arg.setArray(VT_VARIANT, values);
    Variant doubled;
    LONG total = 0;
    ASSERT_EQ(s->SumArray(arg, &doubled, &total), S_OK);
    // The elements are summed as numbers: 5, the string "7" as 7, and true as VARIANT_TRUE, which
    // is -1. That gives 11.
    EXPECT_EQ(total, 5 + 7 - 1);
    // doubled must come back as a VARIANT array with the same bounds, 1 to 3. Its element 2, from
    // the string "7", must read 14 in lVal.
    ASSERT_EQ(doubled.vt, VT_ARRAY | VT_VARIANT);
    LONG lb = 0, ub = 0;
    safeArrayGetLBound(doubled.parray, 1, &lb);
    safeArrayGetUBound(doubled.parray, 1, &ub);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    Variant second;
    safeArrayGetElement(doubled.parray, 2, &second);
    EXPECT_EQ(second.lVal, 14);

    // A byte array with lower bound 0. The sum 100 + 200 = 300 shows the bytes are added as
    // unsigned values in a type wider than a byte.
    SAFEARRAY* bytes = safeArrayCreateVector(VT_UI1, 0, 2);
    const BYTE b0 = 100, b1 = 200;
    safeArrayPutElement(bytes, 0, &b0);
    safeArrayPutElement(bytes, 1, &b1);
    Variant byteArg;
    byteArg.setArray(VT_UI1, bytes);
    Variant ignored;  // [out] VARIANTs are passed empty, as the callee overwrites them
    ASSERT_EQ(s->SumArray(byteArg, &ignored, &total), S_OK);
    EXPECT_EQ(total, 300);
    Variant unused;
    // A VARIANT that is not an array is refused with E_INVALIDARG.
    EXPECT_EQ(s->SumArray(Variant(u"not an array"), &unused, &total), E_INVALIDARG);

    // Packed records by value and in/out.
    tTestRecord rec{10, 1, "port", 9600};
    // The expected values show SwapRecord adds rec's id to io's (5 + 10 = 15) and copies port and
    // name from rec into io.
    tTestRecord io{5, 0, "old", 1};
    ASSERT_EQ(s->SwapRecord(rec, &io), S_OK);
    EXPECT_EQ(io.id, 15);
    EXPECT_EQ(io.port, 9600);
    EXPECT_STREQ(io.name, "port");

    // Interfaces out: a new object of the server.
    ComPtr<ITestService> child;
    // The child is a second object in the same server, so it works on its own and raises the live
    // count to 2.
    ASSERT_EQ(s->CreateChild(child.put()), S_OK);
    int sum = 0;
    EXPECT_EQ(child->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);
    EXPECT_EQ(liveObjects(s.get()), 2);
    // QueryInterface over the wire: a supported and an unsupported interface.
    EXPECT_TRUE(child.as<IConnectionPointContainer>());
    HRESULT hr = S_OK;
    EXPECT_FALSE(child.as<IEnumVARIANT>(&hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
    // Identity: one IUnknown per object.
    EXPECT_EQ(child.as<IUnknown>().get(),
              child.as<IConnectionPointContainer>().as<IUnknown>().get());
}

// The same server object is reached through ITestDual's methods directly and through IDispatch by
// name.
TEST_F(LocalServerTest, DualInterfacesWorkThroughTheirVtableAndIDispatch) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    ComPtr<ITestDual> dual = s.as<ITestDual>();
    ASSERT_TRUE(dual);
    LONG product = 0;
    EXPECT_EQ(dual->Multiply(6, 7, &product), S_OK);
    EXPECT_EQ(product, 42);
    // Late-bound: names and arguments resolved on this side, the call made over the wire.
    ComPtr<IDispatch> disp = dual.as<IDispatch>();
    ASSERT_TRUE(disp);
    Variant result;
    // The method name differs in case from Multiply and still resolves. The string argument "5" is
    // converted, so the product is 5 * 3 = 15.
    ASSERT_EQ(invokeByName(disp.get(), u"multiply", DISPATCH_METHOD,
                           {Variant(u"5"), Variant(LONG{3})}, &result),
              S_OK);
    EXPECT_EQ(result.lVal, 15);
    Variant name;
    // Name is read as a property with no arguments and comes back as a BSTR.
    ASSERT_EQ(invokeByName(disp.get(), u"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
    EXPECT_EQ(bstrToUtf8(name.bstrVal), "TestService");
}

// One call is left blocked on another thread. Calls on the same object, over the same connection
// and from a second client process must all still complete.
TEST_F(LocalServerTest, BlockingCallDoesNotHoldUpOtherCalls) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    // Block is started on another thread and stays pending until Unblock below.
    auto blocked = std::async(std::launch::async, [&] { return s->Block(30000); });
    // Short calls on the same object, the same connection, and from a second client.
    for (int i = 0; i < 20; ++i) {
        int sum = 0;
        ASSERT_EQ(s->Add(i, 1, &sum), S_OK);
        EXPECT_EQ(sum, i + 1);
    }
    std::string out;
    ASSERT_EQ(runProgram({(binDir() / "com_test_client").string(), "info"}, &out), 0) << out;
    // wait_for(0s) only checks the state. The blocked call must still be pending after twenty
    // short calls and a whole second client run.
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    ASSERT_EQ(s->Unblock(), S_OK);
    // After Unblock the blocked call must finish with S_OK.
    EXPECT_EQ(blocked.get(), S_OK);
}

// Two sinks are connected, one answering S_OK and one answering a failure code. Firing an event
// must return the failure and still deliver the event to both sinks.
TEST_F(LocalServerTest, CallbacksReturnTheSinksHresult) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(s.as<IConnectionPointContainer>()->FindConnectionPoint(ITestEvents::iid, cp.put()),
              S_OK);
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::iid);

    // The second sink answers with a failure HRESULT, which FireText must pass back.
    auto ok = Sink::create(S_OK);
    auto failing = Sink::create(static_cast<HRESULT>(0x80040555));
    DWORD okCookie = 0, failCookie = 0;
    ASSERT_EQ(cp->Advise(ok->identity(), &okCookie), S_OK);
    ASSERT_EQ(cp->Advise(failing->identity(), &failCookie), S_OK);

    int okCount = -1;
    // FireText returns the failing sink's HRESULT. okCount counts the sinks that answered S_OK,
    // here 1. Both sinks still receive the text.
    EXPECT_EQ(s->FireText(Bstr(u"event").get(), &okCount), static_cast<HRESULT>(0x80040555));
    EXPECT_EQ(okCount, 1);
    EXPECT_EQ(ok->texts(), (std::vector<std::string>{"event"}));
    EXPECT_EQ(failing->texts(), (std::vector<std::string>{"event"}));

    unsigned char data[3] = {7, 8, 9};
    int taken = -1;
    // FireData must report taken as 1, and the ok sink must hold the three bytes.
    ASSERT_EQ(s->FireData(3, data, &taken), S_OK);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(ok->data(), (std::vector<unsigned char>{7, 8, 9}));

    // The server enumerates the connections; the sinks come back as the client's own objects.
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(cp->EnumConnections(connections.put()), S_OK);
    // There is room for three entries while two connections exist, so Next returns S_FALSE with
    // fetched at 2. cd[2] stays zeroed, which the release loop handles by skipping null pUnk.
    CONNECTDATA cd[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(3, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(cd[0].dwCookie, okCookie);
    // Comparing against identity() shows the server handed back the client's own sink objects.
    EXPECT_EQ(cd[0].pUnk, ok->identity());
    EXPECT_EQ(cd[1].pUnk, failing->identity());
    // Next hands out references, so each non-null pUnk is released.
    for (auto& d : cd)
        if (d.pUnk) d.pUnk->Release();
    connections.reset();  // the server's enumerator holds the sinks too

    // Once the failing sink is unadvised, FireText succeeds with one S_OK answer. Unadvising the
    // same cookie again gives CONNECT_E_NOCONNECTION.
    EXPECT_EQ(cp->Unadvise(failCookie), S_OK);
    EXPECT_EQ(s->FireText(Bstr(u"again").get(), &okCount), S_OK);
    EXPECT_EQ(okCount, 1);
    EXPECT_EQ(cp->Unadvise(failCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp->Unadvise(okCookie), S_OK);
    // The server let go of the sinks.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        ok->AddRef();
        return ok->Release() == 1;
    }));
}

// A sink that calls the server back while the server waits for it.
class CallingSink : public ComObject<CallingSink, ITestEvents> {
  public:
    // service_ is a raw pointer with no reference taken; the test keeps s alive for as long as the
    // sink is connected.
    explicit CallingSink(ITestService* service) : service_(service) {}
    // Calls back into the server during the event and answers S_OK only if Add returned 23.
    // FireText's okCount therefore shows whether the nested call worked.
    HRESULT OnText(BSTR) override {
        int sum = 0;
        const HRESULT hr = service_->Add(20, 3, &sum);
        return SUCCEEDED(hr) && sum == 23 ? S_OK : E_FAIL;
    }
    HRESULT OnData(int, unsigned char*, char*) override { return S_OK; }

  private:
    ITestService* service_;
};

// Five rounds of events, each with a nested call back into the server. An okCount of 1 each time
// means the sink's Add succeeded while FireText was still waiting for it.
TEST_F(LocalServerTest, SinkMayCallTheServerDuringAnEvent) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(s.as<IConnectionPointContainer>()->FindConnectionPoint(ITestEvents::iid, cp.put()),
              S_OK);
    auto sink = CallingSink::create(s.get());
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(sink->identity(), &cookie), S_OK);
    for (int i = 0; i < 5; ++i) {
        int okCount = 0;
        ASSERT_EQ(s->FireText(Bstr(u"nested").get(), &okCount), S_OK);
        EXPECT_EQ(okCount, 1);
    }
    EXPECT_EQ(cp->Unadvise(cookie), S_OK);
}

// Another client holds objects in the same server and is then killed. The server must release
// everything that client held, its server lock included.
TEST_F(LocalServerTest, KilledClientReleasesEverythingItHeld) {
    ComPtr<ITestService> mine = create();
    ASSERT_TRUE(mine);
    const pid_t pid = remember(mine.get());
    // The client's hold command must print "ready <pid>" once it holds objects in the same server.
    ChildProcess client({(binDir() / "com_test_client").string(), "hold"});
    const std::string line = client.readLine();
    ASSERT_EQ(line, "ready " + std::to_string(pid));
    EXPECT_EQ(liveObjects(mine.get()), 4);  // mine, its service and two children
    // SIGKILL gives the client no chance to clean up. The server must notice the closed connection
    // and drop that client's three objects, bringing the count back to 1.
    client.kill(SIGKILL);
    client.wait();
    EXPECT_TRUE(testsupport::waitUntil([&] { return liveObjects(mine.get()) == 1; }));
    // Its server lock went too: the server ends with my object.
    mine.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }, 10s));
}

// The server is killed while a call is still waiting in it. The waiting call and later calls must
// fail with RPC_E_DISCONNECTED, and a new activation must start a fresh server.
TEST_F(LocalServerTest, KilledServerFailsWaitingAndLaterCalls) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    const pid_t pid = remember(s.get());
    // Block keeps a call pending in the server on another thread.
    auto blocked = std::async(std::launch::async, [&] { return s->Block(60000); });
    // Make sure the call is under way in the server before killing it.
    int sum = 0;
    ASSERT_EQ(s->Add(1, 1, &sum), S_OK);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Once the server is gone, the pending call must finish within 10 s with RPC_E_DISCONNECTED,
    // and a later call on the same proxy fails the same way.
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(hresultName(blocked.get()), "RPC_E_DISCONNECTED");
    EXPECT_EQ(hresultName(s->Add(1, 1, &sum)), "RPC_E_DISCONNECTED");
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }));
    // A new activation starts a new server despite the stale endpoint.
    s.reset();
    // The old socket file may still exist; activation must start a new server anyway, so the pid
    // differs.
    ComPtr<ITestService> again = create();
    ASSERT_TRUE(again);
    EXPECT_NE(remember(again.get()), pid);
}

// Three server commands that never come up are tried in turn. Each must fail with
// CO_E_SERVER_EXEC_FAILURE.
TEST_F(LocalServerTest, ServersThatDoNotComeUpGiveAClearError) {
    // A 1.5 s start timeout keeps the failing cases short. Each must finish well within the 10 s
    // checked below.
    setServerStartTimeout(1500ms);
    struct Case {
        std::string command;
        const char* why;
    } cases[] = {
        {(root() / "no-such-server").string(), "missing executable"},
        {"\"" + server.string() + "\" --exit 3", "ends before registering"},
        {"\"" + server.string() + "\" --hang", "never registers"},
    };
    for (const auto& c : cases) {
        // The server path is quoted so the command can carry arguments after it. Each registration
        // replaces the command used by the next activation.
        registerServer(c.command);
        ComPtr<ITestService> s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hresultName(createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER)),
                  "CO_E_SERVER_EXEC_FAILURE")
            << c.why;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.why;
    }
    // The server that never came up does not outlive the failed activation.
    std::ifstream pidFile(root() / "hanging-server.pid");
    // The pid read from hanging-server.pid must belong to a process that has already ended. If it
    // has not, it is killed so it does not outlive the test.
    pid_t hanging = 0;
    ASSERT_TRUE(pidFile >> hanging);
    EXPECT_TRUE(processEnded(hanging));
    if (!processEnded(hanging)) ::kill(hanging, SIGKILL);
}

TEST_F(LocalServerTest, AServerThatEndsAtItsFirstObjectIsStartedOnce) {
    registerServer("\"" + server.string() + "\" --end-on-create");
    ComPtr<ITestService> s;
    EXPECT_EQ(hresultName(createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER)),
              "CO_E_SERVER_EXEC_FAILURE");
    std::ifstream starts(root() / "ending-server.starts");
    std::string line;
    int count = 0;
    while (std::getline(starts, line)) ++count;
    EXPECT_EQ(count, 1);
}

// ---- malformed input from a raw socket ------------------------------------------------------
// Frames are built by hand from the documented layout (docs/component-runtime.md).

using Bytes = std::vector<std::uint8_t>;

// a is taken by value, so the result is a copy with b appended.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Appends v's raw bytes in host byte order. v must be trivially copyable for this byte copy to
// make sense.
template <class T>
void put(Bytes& b, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
// GUID overload, so put(p, iid) writes the struct's 16 bytes as laid out in memory.
void put(Bytes& b, const GUID& g) {
    put<GUID>(b, g);
}

// Builds a 24-byte header followed by the payload: length, kind, a zero byte, method, call id,
// object id and a zero int32. The length field counts the 20 header bytes after itself plus the
// payload, so an empty payload gives length 20 and a 24-byte frame. A nonzero lengthOverride lets
// a test send a false length.
Bytes frame(std::uint8_t kind, std::uint16_t method, std::uint32_t callId, std::uint64_t objectId,
            const Bytes& payload, std::uint32_t lengthOverride = 0) {
    Bytes b;
    put<std::uint32_t>(
        b, lengthOverride ? lengthOverride : static_cast<std::uint32_t>(20 + payload.size()));
    put<std::uint8_t>(b, kind);
    put<std::uint8_t>(b, 0);
    put<std::uint16_t>(b, method);
    put<std::uint32_t>(b, callId);
    put<std::uint64_t>(b, objectId);
    // This trailing int32 is the field readFrame returns as value; requests send 0, and replies
    // carry S_OK there.
    put<std::int32_t>(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A hello is kind 1 with magic, version and a zero 16-bit field. The defaults are the values the
// server accepts, while the wrong-magic and wrong-version cases change them.
Bytes hello(std::uint32_t magic = 0x4D4F434Bu, std::uint16_t version = 1) {
    Bytes p;
    put(p, magic);
    put(p, version);
    put<std::uint16_t>(p, 0);
    return frame(1, 0, 0, 0, p);
}

// A request to `objectId`'s interface `iid`: payload = IID, then the arguments.
Bytes request(std::uint64_t objectId, const IID& iid, std::uint16_t method, const Bytes& args,
              std::uint32_t callId = 7) {
    // The payload starts with the 16-byte IID, followed by the argument bytes as given.
    Bytes p;
    put(p, iid);
    p.insert(p.end(), args.begin(), args.end());
    // Kind 2 is a request. With object 0, GUID_NULL and method 1 it is the activation that
    // openSession sends.
    return frame(2, method, callId, objectId, p);
}

// A small client on the server's Unix socket for sending hand-built frames. It owns the descriptor
// and closes it on destruction, which is why copying is deleted.
class RawClient {
  public:
    // A connect failure is recorded in connected_ instead of being thrown. The path copy leaves
    // room for the terminating zero, so a longer path is cut short.
    explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL stops a write to a connection the server has closed from raising SIGPIPE. Send
    // errors are ignored because the reads that follow show the outcome.
    void send(const Bytes& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // The next frame's header fields and payload; false at end of input or after 5 s.
    bool readFrame(std::uint8_t* kind, std::int32_t* value, Bytes* payload) {
        // The 24 header bytes are the length field plus the 20 bytes it counts. Kind is at offset
        // 4 and value at offset 20.
        Bytes head(24);
        if (!readExactly(head.data(), head.size())) return false;
        std::uint32_t length;
        std::memcpy(&length, head.data(), 4);
        *kind = head[4];
        std::memcpy(value, head.data() + 20, 4);
        // length counts the 20 header bytes after the length field, so the payload is length - 20
        // bytes.
        payload->resize(length - 20);
        return readExactly(payload->data(), payload->size());
    }
    // Whether the server closes the connection (replies before that are skipped).
    bool closedByServer() {
        std::uint8_t buf[256];
        for (;;) {
            // Reads and throws data away until read returns 0 or an error, both counted as closed.
            // No data within 5 s counts as still open.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) return false;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return true;
        }
    }

  private:
    // Loops over partial reads, waiting at most 5 s each time. End of input or a read error fails
    // the read.
    bool readExactly(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, 5000) != 1) return false;
            const ssize_t got = ::read(fd_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int fd_;
    bool connected_ = false;
};

// Each bad frame goes on its own connection and must get that connection closed. A well-formed raw
// session and this test's own client must keep working.
TEST_F(LocalServerTest, MalformedFramesCloseOnlyTheirConnection) {
    ComPtr<ITestService> mine = create();
    ASSERT_TRUE(mine);
    const pid_t pid = remember(mine.get());
    // The same endpoint path that the first test checks.
    const std::string path =
        (fs::systemRoot() / "run" / "com" / (toString(CLSID_TestLocalService) + ".sock")).string();

    // A well-formed session first: it creates an object and calls Add on it, which shows the
    // frames below are wrong only where they mean to be. Object ids belong to a connection, so
    // each session creates its own object.
    auto openSession = [&](RawClient& raw) -> std::uint64_t {
        // Activation sends method 1 to object 0 with GUID_NULL as the interface and call id 1. Its
        // payload is the CLSID, then the requested IID.
        raw.send(hello());
        Bytes create;
        put(create, CLSID_TestLocalService);
        put(create, ITestService::iid);
        raw.send(request(0, GUID_NULL, 1, create, 1));
        std::uint8_t kind = 0;
        std::int32_t value = -1;
        Bytes reply;
        // A good reply is kind 3 with S_OK and a 25-byte payload: a tag byte, an 8-byte object id
        // and 16 more bytes. The lambda returns 0 for failure, and its callers assert a nonzero
        // id.
        if (!raw.readFrame(&kind, &value, &reply) || kind != 3 || value != S_OK ||
            reply.size() != 1u + 8u + 16u || reply[0] != 1)  // tag 1: the server's own object
            return 0;
        std::uint64_t id = 0;
        std::memcpy(&id, reply.data() + 1, 8);
        return id;
    };
    // Add's wire arguments are two int32 values and one more byte. The reply is 5 bytes, with the
    // sum 42 at offset 1.
    Bytes add;
    put<std::int32_t>(add, 40);
    put<std::int32_t>(add, 2);
    put<std::uint8_t>(add, 1);
    RawClient good(path);
    ASSERT_TRUE(good.connected());
    const std::uint64_t goodId = openSession(good);
    ASSERT_NE(goodId, 0u);
    // Method 0 on ITestService, call id 2; the sum in the reply shows it reaches Add.
    good.send(request(goodId, ITestService::iid, 0, add, 2));
    std::uint8_t kind = 0;
    std::int32_t value = -1;
    Bytes reply;
    ASSERT_TRUE(good.readFrame(&kind, &value, &reply));
    ASSERT_EQ(value, S_OK);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[1], 42);

    Bytes create;
    put(create, CLSID_TestLocalService);
    put(create, ITestService::iid);
    Bytes echoMismatch;  // says 5 bytes, carries 3
    put<std::int32_t>(echoMismatch, 5);
    put<std::uint8_t>(echoMismatch, 1);
    put<std::uint32_t>(echoMismatch, 3);
    echoMismatch.insert(echoMismatch.end(), {1, 2, 3});
    put<std::int32_t>(echoMismatch, 5);
    put<std::uint8_t>(echoMismatch, 1);
    put<std::uint8_t>(echoMismatch, 1);
    Bytes badVariant;  // a VARIANT type that does not exist
    put<std::uint16_t>(badVariant, 0x7F);
    put<std::uint8_t>(badVariant, 1);
    put<std::uint8_t>(badVariant, 1);
    Bytes badReference;  // a VT_UNKNOWN whose reference has an unknown tag
    put<std::uint16_t>(badReference, VT_UNKNOWN);
    put<std::uint8_t>(badReference, 7);
    Bytes foreignReference;  // "your own object 999", which the server never had
    put<std::uint16_t>(foreignReference, VT_UNKNOWN);
    put<std::uint8_t>(foreignReference, 2);
    put<std::uint64_t>(foreignReference, 999);
    put(foreignReference, IUnknown::iid);
    put<std::uint8_t>(foreignReference, 1);
    put<std::uint8_t>(foreignReference, 1);
    // Only one of Add's two int32 arguments, so decoding runs out of bytes.
    Bytes shortAdd;
    put<std::int32_t>(shortAdd, 1);

    // How far each connection gets before its bad frame: nothing sent, only a hello, or a full
    // session with its own object.
    enum class Start { Nothing, Hello, Session };
    struct Case {
        const char* what;
        Start start;
        std::function<Bytes(std::uint64_t object)> frame;
    };
    const Case cases[] = {
        {"not the protocol at all", Start::Nothing,
         [](auto) { return Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}; }},
        {"request before hello", Start::Nothing,
         [&](auto) { return request(0, GUID_NULL, 1, create); }},
        {"wrong magic", Start::Nothing, [](auto) { return hello(0x12345678); }},
        {"wrong version", Start::Nothing, [](auto) { return hello(0x4D4F434Bu, 99); }},
        {"oversized frame", Start::Hello,
         [](auto) { return frame(2, 0, 1, 0, {}, (16u << 20) + 1); }},
        {"length shorter than a header", Start::Hello,
         [](auto) { return frame(2, 0, 1, 0, {}, 4); }},
        {"unknown frame kind", Start::Hello, [](auto) { return frame(9, 0, 1, 0, {}); }},
        {"reply nobody asked for", Start::Hello, [](auto) { return frame(3, 0, 1234, 0, {}); }},
        {"release with a payload", Start::Session, [](auto id) { return frame(4, 0, 0, id, {1}); }},
        {"request without interface", Start::Session,
         [](auto id) {
             // A request on a real object whose 3-byte payload is too short to hold a 16-byte IID.
             return frame(2, 0, 1, id, {1, 2, 3});
         }},
        {"truncated activation", Start::Hello,
         [](auto) { return request(0, GUID_NULL, 1, Bytes(10, 0)); }},
        {"truncated arguments", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 0, shortAdd); }},
        {"arguments left over", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 0, add + Bytes{0}); }},
        {"block shorter than its length", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 1, echoMismatch); }},
        {"bad VARIANT type", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 3, badVariant); }},
        {"bad reference tag", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 3, badReference); }},
        {"reference to an unknown object", Start::Session,
         [&](auto id) { return request(id, ITestService::iid, 3, foreignReference); }},
    };
    // Each case opens a fresh connection, brings it to its starting point and sends one bad frame.
    // The server must close that connection.
    for (const auto& c : cases) {
        RawClient raw(path);
        ASSERT_TRUE(raw.connected()) << c.what;
        std::uint64_t id = 0;
        if (c.start == Start::Hello) raw.send(hello());
        if (c.start == Start::Session) {
            id = openSession(raw);
            ASSERT_NE(id, 0u) << c.what;
        }
        raw.send(c.frame(id));
        EXPECT_TRUE(raw.closedByServer()) << c.what;
    }
    // The well-formed session, this test's own client and the server carry on.
    good.send(request(goodId, ITestService::iid, 0, add, 3));
    // After all the bad cases the good connection still gets S_OK. mine's pid is unchanged, which
    // shows the same server process carried on.
    ASSERT_TRUE(good.readFrame(&kind, &value, &reply));
    EXPECT_EQ(value, S_OK);
    int sum = 0;
    EXPECT_EQ(mine->Add(2, 3, &sum), S_OK);
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(remember(mine.get()), pid);
}

}  // namespace
}  // namespace kova::com::test
