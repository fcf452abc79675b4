// The serial device on real pseudo-terminals (the echo device, published as COM3): one device per
// port, line settings and time-outs, two users of one line, data with and without listeners, the
// worker thread, retries and reopening, the escape extension, the default configuration.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CookedLine.h"
#include "SerialFixture.h"
#include "TestRequester.h"
#include "kova/io/handle.h"
#include "linkhost/serial/Serial.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {
namespace {

using kova::ErrorCode;
using kova::testsupport::waitUntil;
using testing::SerialTest;
using testing::TestRequester;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace err = kova::err;
namespace com = kova::com;

// Line settings for a device: 8 data bits, DTR and RTS control on, and the XON/XOFF limits and
// characters; the test of the default configuration shows that what the line reports afterwards
// differs from these.
tComInfo Settings(std::uint32_t port = 3, std::uint32_t baud = 9600,
                  std::uint32_t readInterval = 100) {
    tComInfo s{};
    s.iComID = port;
    s.BaudRate = baud;
    s.ByteSize = 8;
    s.fDtrControl = 1;
    s.fRtsControl = 1;
    s.XonLim = 2048;
    s.XoffLim = 512;
    s.XonChar = 0x11;
    s.XoffChar = 0x13;
    s.ReadIntervalTimeout = readInterval;
    return s;
}

// A copy of a field of a packed record (test macros bind references, which packed fields
// cannot take).
template <class T>
T Value(T field) {
    // Taking the field by value makes the copy the test macros can bind to.
    return field;
}

// One counted reference to a serial device.
class DeviceRef {
  public:
    // Adopts the reference it is given without adding one, so it must be given what CreateInstance
    // returned.
    explicit DeviceRef(CSerial* device = nullptr) : m_device(device) {}
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    ~DeviceRef() { Reset(); }
    // Releases the held reference first, then adopts the new one, which may be null.
    void Reset(CSerial* device = nullptr) {
        if (m_device) m_device->Release();
        m_device = device;
    }
    CSerial* operator->() const { return m_device; }
    CSerial* get() const { return m_device; }

  private:
    CSerial* m_device;
};

class SerialDeviceTest : public SerialTest {
  protected:
    // Creates the device lazily on the first call; the port argument only matters then, and later
    // calls return that device whatever port they name.
    CSerial& Device(std::uint32_t port = 3) {
        if (!m_device.get()) {
            const tComInfo s = Settings(port);
            m_device.Reset(CSerial::CreateInstance(&s));
        }
        return *m_device.get();
    }
    ErrorCode Write(const std::string& bytes, CRequester* who = nullptr) {
        std::uint32_t written = 0;
        // Without an explicit requester the write goes in as requester a, with a 10-second
        // time-out.
        return Device().Write(who ? who : &a, bytes.data(),
                              static_cast<std::uint32_t>(bytes.size()), &written, 10000, 0,
                              nullptr);
    }
    // The result and the bytes of one read.
    std::pair<ErrorCode, std::string> Read(std::uint32_t length, std::uint32_t timeout) {
        std::string buffer(length, '\0');
        std::uint32_t received = 0;
        const ErrorCode result = Device().Read(&a, buffer.data(), length, &received, timeout, 0);
        // The string is sized to what arrived, so a short answer compares equal to just its bytes.
        buffer.resize(received);
        return {result, buffer};
    }
    // Trace lines that are the text, or end with it (error reports lead with time and source).
    std::size_t LogCount(const std::string& text) {
        // Counts by suffix, because error reports carry a leading time and source that the caller
        // does not know.
        std::size_t n = 0;
        for (const std::string& t : LogTexts())
            if (t.size() >= text.size() &&
                t.compare(t.size() - text.size(), text.size(), text) == 0)
                ++n;
        return n;
    }

    TestRequester a;
    TestRequester b;
    DeviceRef m_device;
};

// Devices are kept one per port: creating one for a port that already has one returns the same
// object and leaves its settings as they were.
TEST_F(SerialDeviceTest, OnePortHasOneDeviceWhichKeepsTheFirstSettings) {
    EXPECT_EQ(CSerial::CreateInstance(nullptr), nullptr);
    const tComInfo first = Settings(3, 9600);
    const tComInfo second = Settings(3, 19200);
    DeviceRef one(CSerial::CreateInstance(&first));
    DeviceRef two(CSerial::CreateInstance(&second));
    ASSERT_NE(one.get(), nullptr);
    EXPECT_EQ(one.get(), two.get());
    EXPECT_EQ(Value(one->Settings().BaudRate), 9600u);
    EXPECT_STREQ(one->GetClassName(), "CSerial");
    const tComInfo other = Settings(4);
    DeviceRef three(CSerial::CreateInstance(&other));
    EXPECT_NE(three.get(), one.get());
    // Two devices remain: port 3 shared by one and two, and port 4.
    EXPECT_EQ(CSerial::InstanceCount(), 2u);
    two.Reset();
    // The port 3 device stays while one still holds it, so dropping two changes nothing.
    EXPECT_EQ(CSerial::InstanceCount(), 2u);
    one.Reset();
    three.Reset();
    EXPECT_EQ(CSerial::InstanceCount(), 0u) << "a device leaves the map with its last reference";
}

// Asked values below 100 are raised to 100 and those above 1000 lowered to 1000, e.g. 50 gives 100
// and 5000 gives 1000; the clamped value is written back into the settings.
TEST_F(SerialDeviceTest, InterChunkTimeoutIsClampedAt100And1000) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t used;
    } cases[] = {{0, 100},     {50, 100},    {100, 100},         {500, 500},
                 {1000, 1000}, {5000, 1000}, {0xFFFFFFFFu, 1000}};
    for (const Case& c : cases) {
        const tComInfo s = Settings(3, 9600, c.asked);
        DeviceRef device(CSerial::CreateInstance(&s));
        EXPECT_EQ(device->InterChunkTimeout(), c.used) << c.asked;
        EXPECT_EQ(Value(device->Settings().ReadIntervalTimeout), c.used) << c.asked;
    }
}

TEST_F(SerialDeviceTest, WritesAndReadsThroughTheLine) {
    Echo();
    ASSERT_TRUE(Device().open(&a));
    EXPECT_TRUE(Device().IsOpen());
    EXPECT_EQ(Device().GetName(0, 0), "COM3");
    EXPECT_EQ(Write("hello"), err::kSuccess);
    EXPECT_EQ(Read(5, 2000), std::make_pair(err::kSuccess, std::string("hello")));
    Device().close(&a);
    const auto texts = LogTexts();
    // The trace lines give the byte count of each transfer, here the five bytes of "hello".
    EXPECT_NE(std::find(texts.begin(), texts.end(), "SEND TO SERIAL(COM3): 5"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "RECV FROM SERIAL(COM3): 5"), texts.end());
}

// Ten bytes are asked for and four come, so the read ends on the pause after the last byte (at
// least the 100 ms inter-chunk time-out), not on its own 2-second time-out.
TEST_F(SerialDeviceTest, ShortAnswerEndsAfterTheInterChunkPauseAndSilenceAfterTheTimeout) {
    Echo();
    ASSERT_TRUE(Device().open(&a));
    Send("abcd");
    auto start = Clock::now();
    EXPECT_EQ(Read(10, 2000), std::make_pair(err::kSuccess, std::string("abcd")));
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    start = Clock::now();
    EXPECT_EQ(Read(10, 300).first, err::kTimeout);
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    // With time-out 0 the read returns only what is already there; nothing is, so it times out at
    // once.
    EXPECT_EQ(Read(10, 0).first, err::kTimeout) << "time-out 0: what is there, here nothing";
    Device().close(&a);
}

TEST_F(SerialDeviceTest, TwoUsersShareTheLineAndTheLastOneClosesIt) {
    Echo();
    ASSERT_TRUE(Device().open(&a));
    ASSERT_TRUE(Device().open(&b));
    // Opens the port with sharing 0, so it succeeds only while no other handle holds COM3.
    const auto portIsFree = [] {
        kova::io::IoHandle h = kova::io::createFile("\\\\.\\COM3", kova::io::kGenericRead, 0,
                                                    kova::io::kOpenExisting, 0);
        return h.valid();
    };
    EXPECT_FALSE(portIsFree());
    Device().close(&a);
    // The line stays open while b is still a user.
    EXPECT_TRUE(Device().IsOpen());
    EXPECT_EQ(Write("still", &b), err::kSuccess);
    EXPECT_EQ(Read(5, 2000).second, "still");
    Device().close(&b);
    EXPECT_FALSE(Device().IsOpen());
    EXPECT_TRUE(portIsFree());
}

// All cases share one open device; each adds its own listeners and removes them all before the
// next, so no listener outlives its case.
TEST_F(SerialDeviceTest, UnaskedDataGoToListenersAndWhatNobodyTakesWaitsForTheNextRead) {
    struct Case {
        const char* name;
        std::vector<bool> listeners;  // whether each takes the data
        bool removeListeners;         // before the read
        ErrorCode result;
        std::string read;
    } cases[] = {
        {"nobody listens", {}, false, err::kSuccess, "ping"},
        {"a listener takes them", {true}, false, err::kTimeout, ""},
        {"no listener takes them", {false, false}, false, err::kSuccess, "ping"},
        {"one of two takes them", {false, true}, false, err::kTimeout, ""},
        {"what was kept outlives the listeners", {false}, true, err::kSuccess, "ping"},
    };
    Echo();
    ASSERT_TRUE(Device().open(&a));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TestRequester>> listeners;
        for (bool takes : c.listeners) {
            listeners.push_back(std::make_unique<TestRequester>(takes));
            Device().AddListener(listeners.back().get());
        }
        Send("ping");
        for (const auto& l : listeners)
            EXPECT_TRUE(waitUntil([&] { return l->Offered() == "ping"; }));
        if (c.removeListeners)
            for (const auto& l : listeners) Device().RemoveListener(l.get());
        // Data that a listener took are gone, so the read times out; data nobody took are kept and
        // the read gets them.
        EXPECT_EQ(Read(8, 300), std::make_pair(c.result, c.read));
        for (const auto& l : listeners) Device().RemoveListener(l.get());
        // With no listeners left there is no worker thread.
        EXPECT_FALSE(Device().HasWorker());
    }
    Device().close(&a);
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "RECV FROM SERIAL(COM3): 4"), texts.end());
}

TEST_F(SerialDeviceTest, WorkerStopsPromptlyWhenTheLastListenerGoes) {
    Echo();
    ASSERT_TRUE(Device().open(&a));
    Device().AddListener(&a);
    Send("x");
    ASSERT_TRUE(waitUntil([&] { return a.Offered() == "x"; }));
    // Removal runs on another thread so the 2-second wait can show whether it blocks on the worker
    // stopping.
    auto removed = std::async(std::launch::async, [this] { Device().RemoveListener(&a); });
    EXPECT_EQ(removed.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    removed.get();
    EXPECT_FALSE(Device().HasWorker());
    Send("y");
    // Once the worker is gone, a read request reads the line itself.
    EXPECT_EQ(Read(1, 2000).second, "y") << "requests read the line again";
    Device().close(&a);
}

TEST_F(SerialDeviceTest, OpenTriesFiveTimesAndTakesAPortThatAppearsMeanwhile) {
    const std::string missing = "open: CreateFile(\\\\.\\COM9) error - 2";
    const auto start = Clock::now();
    // Port 9 does not exist, so all five attempts fail.
    EXPECT_FALSE(Device(9).open(&a));
    // Each of the five failures is followed by a sleep of kOpenRetryMs, so the call takes at least
    // five of them.
    EXPECT_GE(Clock::now() - start, milliseconds(5 * CSerial::kOpenRetryMs))
        << "a sleep after each of the five failures";
    EXPECT_EQ(LogCount(missing), 5u);

    ASSERT_EQ(TraceOpen(m_log.c_str(), 8, 0), 1);
    std::unique_ptr<kova::sim::EchoDevice> late;
    std::thread publisher([&] {
        // The port appears once the first attempt has failed (the file holds the five failures
        // of the first open already).
        waitUntil([&] { return testing::Occurrences(testing::ReadFile(m_log), missing) > 5; });
        late = std::make_unique<kova::sim::EchoDevice>(kova::sim::EchoOptions{.port = 9});
    });
    const bool opened = Device(9).open(&a);
    publisher.join();
    EXPECT_TRUE(opened);
    Device(9).close(&a);
    // The file still holds the five failures of the first open.
    const std::size_t failures = LogCount(missing) - 5;
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 4u);
}

TEST_F(SerialDeviceTest, WriteReopensALineThatVanishedAndCameBack) {
    Echo();
    ASSERT_TRUE(Device().open(&a));
    ASSERT_EQ(Write("one"), err::kSuccess);
    ASSERT_EQ(Read(3, 2000).second, "one");
    StopEcho();
    // The write fails on the vanished line and the endpoint is left closed.
    EXPECT_NE(Write("lost"), err::kSuccess);
    EXPECT_FALSE(Device().Endpoint().IsOpen());
    Echo();
    // The next write opens the line again on its own, without a new open by the requester.
    EXPECT_EQ(Write("two"), err::kSuccess);
    EXPECT_EQ(Read(3, 2000).second, "two");
    Device().close(&a);
}

// A line that disappears (its far end hangs up) while a listener keeps the worker running, and
// comes back later on a new pseudo-terminal: the worker backs off its attempts, traces the loss
// once, a summary now and then, and the return; the attempts themselves trace nothing.
TEST_F(SerialDeviceTest, LostLineIsTracedOnceRetriedWithBackOffAndTracedBack) {
    auto line = std::make_unique<testing::CookedLine>(3);
    // A first delay of 20 ms, a most of 80 ms and a summary every 300 ms, so the back-off and
    // summaries show up within a short test.
    Device().SetLineLossLimits({milliseconds(20), milliseconds(80), milliseconds(300)});
    ASSERT_TRUE(Device().open(&a));
    Device().AddListener(&a);
    line->Send("one\n");
    ASSERT_TRUE(waitUntil([&] { return a.Offered() == "one\n"; }));
    const auto lostAt = Clock::now();
    line.reset();
    ASSERT_TRUE(waitUntil([&] { return !Device().Endpoint().IsOpen(); }));
    const auto summaries = [&] {
        return testing::Occurrences(testing::ReadFile(m_log), "LINE STILL LOST(COM3)");
    };
    // At least two summaries make sure the loss lasted more than one summary interval before the
    // line comes back.
    ASSERT_TRUE(waitUntil([&] { return summaries() >= 2; }));
    line = std::make_unique<testing::CookedLine>(3);
    // The worker reopens the line by itself; nobody calls open again.
    ASSERT_TRUE(waitUntil([&] { return Device().IsOpen(); }));
    const auto lostFor = Clock::now() - lostAt;
    line->Send("back\n");
    EXPECT_TRUE(waitUntil([&] { return a.Offered() == "one\nback\n"; }));
    Device().RemoveListener(&a);
    Device().close(&a);

    EXPECT_EQ(LogCount("CreateFile(\\\\.\\COM3) error - 2"), 0u) << "attempts are quiet";
    EXPECT_EQ(LogCount("WaitForMultipleObjectsEx error - WAIT_TIMEOUT"), 0u);
    const auto texts = LogTexts();
    const auto starting = [&](const std::string& head) {
        return testing::CountStarting(texts, head);
    };
    EXPECT_EQ(starting("LINE LOST(COM3): "), 1);
    EXPECT_EQ(starting("LINE BACK(COM3): "), 1);
    // One summary per 300 ms of loss plus one; for example 950 ms lost allows 3 + 1 = 4.
    const auto most = lostFor / milliseconds(300) + 1;
    EXPECT_GE(starting("LINE STILL LOST(COM3): "), 2);
    EXPECT_LE(starting("LINE STILL LOST(COM3): "), most) << "a summary at most every 300 ms";
}

// The line is read by the worker or by the read request, never by both: a read that waits while
// the worker starts or ends takes the answer whole from one side.
TEST_F(SerialDeviceTest, AReadSpanningTheWorkersStartOrEndTakesTheAnswerWholeFromOneSide) {
    testing::CookedLine line(3);
    ASSERT_TRUE(Device().open(&a));
    // Starts a read on another thread and waits until the queue shows it as the current read, so
    // the next step happens while the read is waiting.
    const auto readLater = [&](std::uint32_t timeout) {
        auto read = std::async(std::launch::async, [this, timeout] { return Read(10, timeout); });
        EXPECT_TRUE(waitUntil([&] { return Device().Queue().CurrentRead() != nullptr; }));
        return read;
    };

    // The last listener goes while the read waits for what the worker keeps: the read goes on
    // with the line.
    TestRequester first;
    Device().AddListener(&first);
    auto read = readLater(5000);
    Device().RemoveListener(&first);
    line.Send("0123456789");
    // After the listener goes the read keeps waiting and takes the bytes from the line, all ten in
    // one answer.
    EXPECT_EQ(read.get(), std::make_pair(err::kSuccess, std::string("0123456789")));

    // A listener comes while the read waits on the line: the answer goes to one of them, whole.
    TestRequester second;
    read = readLater(1000);
    Device().AddListener(&second);
    line.Send("abcdefghij");
    const auto [result, got] = read.get();
    // Either the listener's worker got the bytes and the read timed out empty, or the read got
    // them all and the listener got none; a split answer fails both branches.
    if (got.empty()) {
        EXPECT_EQ(result, err::kTimeout);
        EXPECT_TRUE(waitUntil([&] { return second.Offered() == "abcdefghij"; }));
    } else {
        EXPECT_EQ(got, "abcdefghij");
        EXPECT_EQ(second.Offered(), "");
    }
    Device().RemoveListener(&second);
    Device().close(&a);
}

// A read without time-out ends when its requester cancels it or closes, whether it waits for
// what the worker keeps or on the line itself.
TEST_F(SerialDeviceTest, AReadWithoutTimeoutEndsWhenCancelledOrClosed) {
    struct Case {
        const char* name;
        bool worker;
        bool byClose;
    } cases[] = {
        {"cancelled while the worker runs", true, false},
        {"closed while the worker runs", true, true},
        {"cancelled while it reads the line", false, false},
    };
    testing::CookedLine line(3);
    // b keeps the line open, so closing a in a case ends only a's use and the next case can open
    // again.
    ASSERT_TRUE(Device().open(&b));  // keeps the line open
    // A listener that takes nothing keeps the worker running without taking the data.
    TestRequester refuses(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Device().open(&a));
        if (c.worker) Device().AddListener(&refuses);
        auto read = std::async(std::launch::async, [this] { return Read(8, kInfinite); });
        ASSERT_TRUE(waitUntil([&] { return Device().Queue().CurrentRead() != nullptr; }));
        // A close ends a's requests as a cancel would; either way the waiting read must end
        // aborted.
        if (c.byClose)
            Device().close(&a);
        else
            Device().CancelRequests(&a, 0);
        if (read.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not end";
            // Bytes on the line let a stuck read return, so read.get below does not block the test
            // forever.
            line.Send("unblock\n");
        }
        EXPECT_EQ(read.get().first, err::kOperationAborted);
        if (c.worker) Device().RemoveListener(&refuses);
        // The close case has already closed a.
        if (!c.byClose) Device().close(&a);
    }
    Device().close(&b);
}

// Every listener refuses and nobody reads: the ring keeps the newest bytes up to its most and
// says once that it drops the oldest, and how much in all once someone read.
TEST_F(SerialDeviceTest, UnreadDataBeyondTheRingsMostDropTheOldestAndSaySo) {
    TraceClose();
    // Opening the trace with 0 leaves out the data dumps, which for this much data would be large.
    ASSERT_EQ(TraceOpen(m_log.c_str(), 0, 0), 1);  // without the data dumps
    testing::CookedLine line(3);
    ASSERT_TRUE(Device().open(&a));
    TestRequester refuses(false);
    Device().AddListener(&refuses);
    constexpr std::size_t over = 8192;
    // 8192 bytes more than the ring can grow to, cycling through 'a' to 'z' so any offset can be
    // checked by its bytes.
    std::string data(RingBuffer::kMaxGrowableCapacity + over, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    line.Send(data);
    // The refusing listener sees every byte, so once it has seen them all the worker has handled
    // the whole stream; 30 seconds allows for its size.
    ASSERT_TRUE(waitUntil([&] { return refuses.Offered().size() == data.size(); },
                          std::chrono::seconds(30)));
    // The ring holds exactly its most, the newest bytes.
    EXPECT_EQ(Device().Endpoint().ReceiveBuffer().Count(), RingBuffer::kMaxGrowableCapacity);
    // The first 8192 bytes were dropped, so the oldest byte kept is the one at offset 8192.
    EXPECT_EQ(Read(10, 0).second, data.substr(over, 10)) << "the oldest bytes went";
    line.Send("z");
    // One more byte comes in after the read, and the test waits until the worker has handled it
    // before the trace is checked.
    ASSERT_TRUE(waitUntil([&] { return refuses.Offered().size() == data.size() + 1; }));
    Device().RemoveListener(&refuses);
    Device().close(&a);
    const auto texts = LogTexts();
    const auto starting = [&](const std::string& head) {
        return testing::CountStarting(texts, head);
    };
    // The full-ring report comes once, though the ring overflowed byte after byte.
    EXPECT_EQ(starting("RECV BUFFER FULL(COM3): "), 1);
    EXPECT_EQ(starting("RECV BUFFER(COM3): 8192 bytes of unread data dropped in all"), 1);
}

TEST_F(SerialDeviceTest, EscapeExtensionReportsWhatTheLineDid) {
    Echo();
    com::Variant out;
    // The escape needs an open line; on a closed device it fails with kOpenFailed.
    EXPECT_EQ(Device().Extend(1, com::Variant(com::LONG{5}), &out), err::kOpenFailed) << "closed";
    ASSERT_TRUE(Device().open(&a));
    struct Case {
        std::int32_t type;
        com::Variant in;
        ErrorCode result;
        com::VARIANT_BOOL done;
    } cases[] = {
        {1, com::Variant(com::LONG{5}), err::kSuccess, com::VARIANT_FALSE},  // DTR: no modem lines
        {1, com::Variant(com::LONG{3}), err::kSuccess, com::VARIANT_FALSE},  // RTS
        {1, com::Variant(com::LONG{6}), err::kSuccess, com::VARIANT_FALSE},
        {1, com::Variant(com::LONG{2}), err::kSuccess, com::VARIANT_TRUE},  // XON
        {1, com::Variant(u"4"), err::kSuccess, com::VARIANT_FALSE},
        {1, com::Variant(com::LONG{77}), err::kSuccess, com::VARIANT_FALSE},
        {1, com::Variant(u"high"), err::kInvalidParameter, 0},
        {1, com::Variant(), err::kInvalidParameter, 0},
        {2, com::Variant(com::LONG{5}), err::kInvalidParameter, 0},
    };
    for (const Case& c : cases) {
        com::Variant result;
        // Type 1 takes a number, also as text like "4"; text that is no number, an empty variant
        // and any other type are invalid parameters, and successful calls report in a VT_BOOL
        // whether the line did it.
        EXPECT_EQ(Device().Extend(c.type, c.in, &result), c.result);
        if (c.result != err::kSuccess) continue;
        EXPECT_EQ(result.vt, com::VT_BOOL);
        EXPECT_EQ(result.boolVal, c.done);
    }
    EXPECT_TRUE(Device().Endpoint().IsOpen()) << "a refused escape is no line error";
    EXPECT_EQ(Write("ok"), err::kSuccess);
    Device().close(&a);
}

TEST_F(SerialDeviceTest, DefaultConfigurationIsTheLineWithEightNoneOneAndNoControl) {
    Echo();
    auto& options = GetSerialOptions();
    // The global option is set to 250 and the old value kept, so it can be restored once
    // GetDefaultConfig has read it.
    const std::uint32_t saved = options.readIntervalTimeout.exchange(250);
    const tComInfo s = Settings(3, 19200, 300);
    m_device.Reset(CSerial::CreateInstance(&s));
    ASSERT_TRUE(Device().open(&a));
    tCommCfg2 config{};
    // pcExtern is made non-null so the test can show GetDefaultConfig clears it.
    config.pcExtern = reinterpret_cast<char*>(&config);
    ASSERT_TRUE(Device().GetDefaultConfig(&config));
    options.readIntervalTimeout = saved;
    kova::io::Dcb line;
    ASSERT_EQ(Device().Endpoint().GetCommState(&line), err::kSuccess);
    kova::io::CommTimeouts timeouts;
    ASSERT_EQ(Device().Endpoint().GetCommTimeouts(&timeouts), err::kSuccess);
    const tComInfo& info = config.unCommInfo.sComInfo;
    EXPECT_EQ(Value(config.eCommType), COMM_COM);
    EXPECT_EQ(Value(config.pcExtern), nullptr);
    EXPECT_EQ(Value(info.iComID), 3u);
    EXPECT_EQ(Value(info.BaudRate), line.baudRate);
    EXPECT_EQ(Value(info.BaudRate), 19200u);
    EXPECT_EQ(Value(info.ByteSize), 8);
    EXPECT_EQ(Value(info.Parity), 0);
    EXPECT_EQ(Value(info.StopBits), 0);
    EXPECT_EQ(Value(info.fOutX), 0u);
    EXPECT_EQ(Value(info.fInX), 0u);
    // The requested settings asked for DTR and RTS control, yet the default configuration reports
    // none: it describes the line as it is.
    EXPECT_EQ(Value(info.fRtsControl), 0u);
    EXPECT_EQ(Value(info.fDtrControl), 0u);
    EXPECT_EQ(Value(info.XonChar), static_cast<std::uint8_t>(line.xonChar));
    // The interval comes from the global option (250), while ReadTotalTimeoutConstant below holds
    // the device's own 300 ms.
    EXPECT_EQ(Value(info.ReadIntervalTimeout), 250u);
    EXPECT_EQ(Value(info.ReadTotalTimeoutConstant), timeouts.readTotalTimeoutConstant);
    EXPECT_EQ(Value(info.ReadTotalTimeoutConstant), 300u) << "the inter-chunk time-out is applied";
    EXPECT_EQ(Value(info.WriteTotalTimeoutConstant), timeouts.writeTotalTimeoutConstant);
    Device().close(&a);
}

TEST_F(SerialDeviceTest, DefaultConfigurationOpensTheClosedPortAndKeepsItOpen) {
    Echo();
    tCommCfg2 config{};
    // The port is closed before the call; the call opens it to read the configuration.
    ASSERT_TRUE(Device().GetDefaultConfig(&config));
    EXPECT_TRUE(Device().Endpoint().IsOpen());
    // The endpoint stays open while no requester has opened the line, so the line state still says
    // closed.
    EXPECT_EQ(Device().GetLineState(), CDeviceObject::kLineClosed);
    ASSERT_TRUE(Device().open(&a));
    EXPECT_EQ(Write("up"), err::kSuccess);
    EXPECT_EQ(Read(2, 2000).second, "up");
    Device().close(&a);
}

TEST_F(SerialDeviceTest, DefaultConfigurationOfAMissingPortFailsAfterOneAttempt) {
    tCommCfg2 config{};
    EXPECT_FALSE(Device(9).GetDefaultConfig(&config));
    // Unlike open, which tries five times, one attempt leaves one trace line.
    EXPECT_EQ(LogCount("open: CreateFile(\\\\.\\COM9) error - 2"), 1u);
}

}  // namespace
}  // namespace linkhost
