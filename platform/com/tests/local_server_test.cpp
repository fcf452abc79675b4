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

class LocalServerTest : public testsupport::RootedTest {
  protected:
    void SetUp() override {
        ::setenv("KOVA_TEST_IDLE_MS", "100", 1);
        setServerStartTimeout(15s);
        registerServer(server.string());
    }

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

    ComPtr<ITestService> create() {
        ComPtr<ITestService> s;
        const HRESULT hr = createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER);
        EXPECT_EQ(hresultName(hr), "S_OK");
        if (s) remember(s.get());
        return s;
    }

    pid_t remember(ITestService* s) {
        int pid = 0;
        s->Info(&pid, nullptr);
        if (pid > 0 && std::find(serverPids_.begin(), serverPids_.end(), pid) == serverPids_.end())
            serverPids_.push_back(pid);
        return pid;
    }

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
    explicit Sink(HRESULT answer) : answer_(answer) {}
    HRESULT OnText(BSTR text) override {
        std::lock_guard lock(mutex_);
        texts_.push_back(bstrToUtf8(text));
        return answer_;
    }
    HRESULT OnData(int len, unsigned char* data, char* remove) override {
        std::lock_guard lock(mutex_);
        data_.assign(data, data + len);
        *remove = 1;
        return answer_;
    }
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
    ASSERT_EQ(runProgram({(binDir() / "com_test_client").string(), "info"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("pid " + std::to_string(pid) + " ", 0), 0u) << out;
    // Its endpoint is private to this user.
    struct stat st {};
    const auto endpoint =
        fs::systemRoot() / "run" / "com" / (toString(CLSID_TestLocalService) + ".sock");
    ASSERT_EQ(::stat(endpoint.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalServerTest, ServerEndsWhenItsLastObjectGoes) {
    ComPtr<ITestService> service = create();
    ComPtr<ITestService> child;
    ASSERT_EQ(service->CreateChild(child.put()), S_OK);
    const pid_t pid = remember(service.get());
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
    EXPECT_NE(remember(next.get()), pid);
}

TEST_F(LocalServerTest, CarriesIntsBlocksStringsArraysRecordsAndObjects) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);

    // Byte blocks: in with its length, out with capacity and actual length.
    unsigned char in[5] = {1, 2, 3, 4, 5};
    unsigned char out[8] = {};
    int outLen = -1;
    ASSERT_EQ(s->Echo(5, in, 3, &outLen, out), S_OK);
    EXPECT_EQ(outLen, 3);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{3, 2, 1, 0}));
    EXPECT_EQ(s->Echo(0, nullptr, 0, &outLen, nullptr), S_OK);  // empty blocks
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(s->Echo(1, in, 1, nullptr, out), E_POINTER);  // a null [out] stays null

    // Strings, including a null BSTR and text beyond ASCII.
    Bstr greeting;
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
    EXPECT_EQ(total, 5 + 7 - 1);
    ASSERT_EQ(doubled.vt, VT_ARRAY | VT_VARIANT);
    LONG lb = 0, ub = 0;
    safeArrayGetLBound(doubled.parray, 1, &lb);
    safeArrayGetUBound(doubled.parray, 1, &ub);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(ub, 3);
    Variant second;
    safeArrayGetElement(doubled.parray, 2, &second);
    EXPECT_EQ(second.lVal, 14);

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
    EXPECT_EQ(s->SumArray(Variant(u"not an array"), &unused, &total), E_INVALIDARG);

    // Packed records by value and in/out.
    tTestRecord rec{10, 1, "port", 9600};
    tTestRecord io{5, 0, "old", 1};
    ASSERT_EQ(s->SwapRecord(rec, &io), S_OK);
    EXPECT_EQ(io.id, 15);
    EXPECT_EQ(io.port, 9600);
    EXPECT_STREQ(io.name, "port");

    // Interfaces out: a new object of the server.
    ComPtr<ITestService> child;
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

TEST_F(LocalServerTest, BlockingCallDoesNotHoldUpOtherCalls) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    auto blocked = std::async(std::launch::async, [&] { return s->Block(30000); });
    // Short calls on the same object, the same connection, and from a second client.
    for (int i = 0; i < 20; ++i) {
        int sum = 0;
        ASSERT_EQ(s->Add(i, 1, &sum), S_OK);
        EXPECT_EQ(sum, i + 1);
    }
    std::string out;
    ASSERT_EQ(runProgram({(binDir() / "com_test_client").string(), "info"}, &out), 0) << out;
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    ASSERT_EQ(s->Unblock(), S_OK);
    EXPECT_EQ(blocked.get(), S_OK);
}

TEST_F(LocalServerTest, CallbacksReturnTheSinksHresult) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(s.as<IConnectionPointContainer>()->FindConnectionPoint(ITestEvents::iid, cp.put()),
              S_OK);
    IID iid{};
    EXPECT_EQ(cp->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::iid);

    auto ok = Sink::create(S_OK);
    auto failing = Sink::create(static_cast<HRESULT>(0x80040555));
    DWORD okCookie = 0, failCookie = 0;
    ASSERT_EQ(cp->Advise(ok->identity(), &okCookie), S_OK);
    ASSERT_EQ(cp->Advise(failing->identity(), &failCookie), S_OK);

    int okCount = -1;
    EXPECT_EQ(s->FireText(Bstr(u"event").get(), &okCount), static_cast<HRESULT>(0x80040555));
    EXPECT_EQ(okCount, 1);
    EXPECT_EQ(ok->texts(), (std::vector<std::string>{"event"}));
    EXPECT_EQ(failing->texts(), (std::vector<std::string>{"event"}));

    unsigned char data[3] = {7, 8, 9};
    int taken = -1;
    ASSERT_EQ(s->FireData(3, data, &taken), S_OK);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(ok->data(), (std::vector<unsigned char>{7, 8, 9}));

    // The server enumerates the connections; the sinks come back as the client's own objects.
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(cp->EnumConnections(connections.put()), S_OK);
    CONNECTDATA cd[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(3, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(cd[0].dwCookie, okCookie);
    EXPECT_EQ(cd[0].pUnk, ok->identity());
    EXPECT_EQ(cd[1].pUnk, failing->identity());
    for (auto& d : cd)
        if (d.pUnk) d.pUnk->Release();
    connections.reset();  // the server's enumerator holds the sinks too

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

TEST_F(LocalServerTest, KilledClientReleasesEverythingItHeld) {
    ComPtr<ITestService> mine = create();
    ASSERT_TRUE(mine);
    const pid_t pid = remember(mine.get());
    ChildProcess client({(binDir() / "com_test_client").string(), "hold"});
    const std::string line = client.readLine();
    ASSERT_EQ(line, "ready " + std::to_string(pid));
    EXPECT_EQ(liveObjects(mine.get()), 4);  // mine, its service and two children
    client.kill(SIGKILL);
    client.wait();
    EXPECT_TRUE(testsupport::waitUntil([&] { return liveObjects(mine.get()) == 1; }));
    // Its server lock went too: the server ends with my object.
    mine.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }, 10s));
}

TEST_F(LocalServerTest, KilledServerFailsWaitingAndLaterCalls) {
    ComPtr<ITestService> s = create();
    ASSERT_TRUE(s);
    const pid_t pid = remember(s.get());
    auto blocked = std::async(std::launch::async, [&] { return s->Block(60000); });
    // Make sure the call is under way in the server before killing it.
    int sum = 0;
    ASSERT_EQ(s->Add(1, 1, &sum), S_OK);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(hresultName(blocked.get()), "RPC_E_DISCONNECTED");
    EXPECT_EQ(hresultName(s->Add(1, 1, &sum)), "RPC_E_DISCONNECTED");
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(pid); }));
    // A new activation starts a new server despite the stale endpoint.
    s.reset();
    ComPtr<ITestService> again = create();
    ASSERT_TRUE(again);
    EXPECT_NE(remember(again.get()), pid);
}

TEST_F(LocalServerTest, ServersThatDoNotComeUpGiveAClearError) {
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
        registerServer(c.command);
        ComPtr<ITestService> s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hresultName(createInstance(CLSID_TestLocalService, &s, CLSCTX_LOCAL_SERVER)),
                  "CO_E_SERVER_EXEC_FAILURE")
            << c.why;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.why;
    }
    // The hanging server is still there; it is ours to end.
    std::ifstream pidFile(root() / "hanging-server.pid");
    pid_t hanging = 0;
    ASSERT_TRUE(pidFile >> hanging);
    ::kill(hanging, SIGKILL);
    EXPECT_TRUE(testsupport::waitUntil([&] { return processEnded(hanging); }));
}

}  // namespace
}  // namespace kova::com::test
