// The overlapped file object on a real pseudo-terminal: open and close with their trace lines,
// chunked writes, partial reads, time-out against cancel, asynchronous packets, and errors that
// close the handle.
#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "SerialFixture.h"
#include "kova/fs.h"
#include "kova/io/serial.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/serial/FileObject.h"
#include "linkhost/serial/SerialPort.h"

namespace linkhost {
namespace {

using kova::testsupport::waitUntil;
using testing::kPort;
using testing::kReadWrite;
using testing::SerialTest;
namespace err = kova::err;

// Records the size of every chunk it starts.
class RecordingFile : public CFileObject {
  public:
    // Records min(chunk size, remaining) before the base class starts the chunk. For 10000 bytes
    // this gives 4096, 4096 and 1808.
    kova::ErrorCode StartWrite(CPacket* packet) override {
        m_chunks.push_back(std::min(ChunkSize(), packet->Remaining()));
        return CFileObject::StartWrite(packet);
    }
    std::vector<std::uint32_t> m_chunks;
};

class FileObjectTest : public SerialTest {
  protected:
    // The object under test is a file object; the serial port's time-out call only puts the line
    // in "first bytes to arrive, else wait (almost) for ever" mode for it.
    void OpenFirstBytesLine(CSerialPort& port, bool overlapped = true) {
        ASSERT_EQ(port.Open(kPort, kReadWrite, 0, overlapped), err::kSuccess);
        const kova::io::CommTimeouts firstBytes{kova::io::kMaxDword, kova::io::kMaxDword,
                                                kova::io::kMaxDword - 1, 0, 0};
        ASSERT_EQ(port.SetCommTimeouts(firstBytes), err::kSuccess);
    }
    // Waits until exactly `count` bytes are queued, so the read that follows does not race the
    // sender.
    void WaitAvailable(CSerialPort& port, std::int32_t count) {
        ASSERT_TRUE(waitUntil([&] { return port.BytesAvailable() == count; }));
    }
};

TEST_F(FileObjectTest, OpeningAMissingPortFailsWithTwoAndSaysSo) {
    // The device map points com9 at a path that does not exist. Both this and a null name must
    // fail as file-not-found, and the trace must carry the exact text with code 2.
    ASSERT_TRUE(kova::fs::linkDevice("com9", root() / "no-such-tty"));
    CFileObject file;
    EXPECT_EQ(file.Open("\\\\.\\COM9", kReadWrite, 0, true), err::kFileNotFound);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(nullptr, kReadWrite, 0, true), err::kFileNotFound);
    const auto texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "open: CreateFile(\\\\.\\COM9) error - 2"),
              texts.end());
}

TEST_F(FileObjectTest, OpenAndCloseAreTracedAndASecondOpenChangesNothing) {
    Echo();
    CFileObject file;
    ASSERT_EQ(file.Open(kPort, kReadWrite, 0, true), err::kSuccess);
    EXPECT_TRUE(file.IsOpen());
    // The receive ring starts at 4096 bytes. The second Open on an already-open object must
    // succeed without opening COM9, and the second Close must also succeed.
    EXPECT_EQ(file.ReceiveBuffer().Capacity(), 4096u);
    EXPECT_EQ(file.Open("\\\\.\\COM9", kReadWrite, 0, true), err::kSuccess);
    EXPECT_EQ(file.Close(), err::kSuccess);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Close(), err::kSuccess);
    const auto texts = LogTexts();
    // A handle is traced as upper-case hex digits, zero-padded to a pointer's width.
    const std::string handle = "[0-9A-F]{" + std::to_string(2 * sizeof(void*)) + "}";
    const auto has = [&](const std::string& pattern) {
        const std::regex line(pattern);
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& t) { return std::regex_search(t, line); });
    };
    // Exactly one open line and one close line are allowed. This proves that the repeated Open and
    // Close calls traced nothing.
    EXPECT_EQ(has(R"(^open: CreateFile\(\\\\\.\\COM3 - )" + handle + R"(\) ok)"), 1);
    EXPECT_EQ(has(R"(^close: CloseHandle\()" + handle + R"(\) ok)"), 1);
}

TEST_F(FileObjectTest, AWriteGoesOutInChunksOfTheChunkSize) {
    auto& echo = Echo();
    RecordingFile file;
    ASSERT_EQ(file.Open(kPort, kReadWrite, 0, true), err::kSuccess);
    std::vector<unsigned char> data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    std::uint32_t written = 0;
    EXPECT_EQ(file.StreamWrite(data.data(), 10000, &written, 10000, 0), err::kSuccess);
    EXPECT_EQ(written, 10000u);
    EXPECT_EQ(file.m_chunks, (std::vector<std::uint32_t>{4096, 4096, 1808}));
    ASSERT_TRUE(echo.waitReceived(10000, std::chrono::seconds(10)));
    EXPECT_EQ(echo.received(), data);

    // A null buffer is rejected as a bad parameter and a zero length succeeds with nothing sent.
    // After Close, any write reports an invalid handle.
    EXPECT_EQ(file.StreamWrite(nullptr, 5, &written, 100, 0), err::kInvalidParameter);
    EXPECT_EQ(file.StreamWrite(data.data(), 0, &written, 100, 0), err::kSuccess);
    file.Close();
    EXPECT_EQ(file.StreamWrite(data.data(), 5, &written, 100, 0), err::kInvalidHandle);
}

TEST_F(FileObjectTest, APartialReadEndsWithTheFirstShortChunk) {
    Echo();
    CSerialPort port;
    OpenFirstBytesLine(port);
    char buffer[10];
    std::uint32_t got = 0;
    Send("abcd");
    WaitAvailable(port, 4);
    // With the partial bit, the read of 10 bytes ends after the 4 that are there.
    EXPECT_EQ(port.Read(buffer, 10, &got, 5000, CPacket::kPartial, nullptr), err::kSuccess);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Without the bit the read waits for all ten bytes: here until its time-out.
    Send("efgh");
    WaitAvailable(port, 4);
    // Without the bit, the four bytes already queued are not reported: on time-out `got` is 0.
    EXPECT_EQ(port.Read(buffer, 10, &got, 300, 0, nullptr), err::kTimeout);
    EXPECT_EQ(got, 0u);
}

TEST_F(FileObjectTest, AReadTimesOutWith1460AndACancelledOneEndsWith995) {
    Echo();
    CSerialPort port;
    OpenFirstBytesLine(port);
    char buffer[10];
    std::uint32_t got = 99;
    // `got` starts at 99, so this also checks that a timed-out read resets the count to 0.
    EXPECT_EQ(port.Read(buffer, 10, &got, 200, 0, nullptr), err::kTimeout);
    EXPECT_EQ(got, 0u);

    CancelFlag cancel{0};
    std::atomic<kova::sync::ThreadId> reader{0};
    std::atomic<kova::ErrorCode> result{0};
    std::thread thread([&] {
        reader = kova::sync::currentThreadId();
        std::uint32_t n = 0;
        result = port.Read(buffer, 10, &n, kInfinite, 0, &cancel);
    });
    // The APC is queued only after the reader thread has published its id. The cancel flag is set
    // from inside the reader's own thread, and the infinite read must then end as aborted.
    ASSERT_TRUE(waitUntil([&] { return reader.load() != 0; }));
    ASSERT_TRUE(kova::sync::queueApc(reader, [&] { cancel = 1; }));
    thread.join();
    EXPECT_EQ(result, err::kOperationAborted);

    // After the cancel the same handle still reads, so a cancelled read leaves the port usable.
    Send("z");  // the line still works
    EXPECT_EQ(port.Read(buffer, 10, &got, 5000, CPacket::kPartial, nullptr), err::kSuccess);
    EXPECT_EQ(got, 1u);
}

TEST_F(FileObjectTest, AnUnexpectedReadFileErrorClosesTheHandle) {
    Echo();
    CSerialPort port;
    // Non-overlapped open. The hang-up then makes the read fail, and that failure must close the
    // handle and give exactly one ReadFile trace line.
    OpenFirstBytesLine(port, false);
    StopEcho();  // the line hangs up under the open handle
    char buffer[4];
    std::uint32_t got = 0;
    EXPECT_NE(port.Read(buffer, 4, &got, 2000, 0, nullptr), err::kSuccess);
    EXPECT_FALSE(port.IsOpen());
    const auto texts = LogTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                                return t.find(" fileobject(") != std::string::npos &&
                                       t.find("): ReadFile error - ") != std::string::npos;
                            }),
              1);
}

TEST_F(FileObjectTest, StreamCallsCheckTheirArgumentsAndAClosedObjectReportsNothing) {
    CFileObject file;
    char buffer[4];
    // `got` starts at 7 to show that even a read on a closed object clears the count. Every call
    // on the closed object fails as invalid handle or, for null arguments, invalid parameter.
    std::uint32_t got = 7;
    EXPECT_EQ(file.StreamRead(buffer, 4, &got, 100, 0, nullptr), err::kInvalidHandle);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file.StreamRead(nullptr, 4, &got, 100, 0, nullptr), err::kInvalidParameter);
    EXPECT_EQ(file.StreamRead(buffer, 4, nullptr, 100, 0, nullptr), err::kInvalidParameter);
    EXPECT_EQ(file.Flush(), err::kInvalidHandle);
    EXPECT_EQ(file.CancelIo(), err::kInvalidHandle);
    EXPECT_EQ(file.StartAsyncRead(0, nullptr, nullptr, 0), err::kInvalidHandle);

    Echo();
    ASSERT_EQ(file.Open(kPort, kReadWrite, 0, true), err::kSuccess);
    EXPECT_EQ(file.StreamRead(buffer, 0, &got, 100, 0, nullptr), err::kSuccess);
    Send("wxyz");
    EXPECT_EQ(file.StreamRead(buffer, 4, &got, 5000, 0, nullptr), err::kSuccess);
    EXPECT_EQ(std::string(buffer, got), "wxyz");
    const auto texts = LogTexts();
    // After opening, a zero-length read and a full read must both succeed, and no trace line may
    // contain "error".
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(),
                      [](const std::string& t) { return t.find("error") != std::string::npos; }),
        0);
}

TEST_F(FileObjectTest, ReportErrorSortsCodesIntoSilentExpectedAndFatal) {
    Echo();
    struct Case {
        kova::ErrorCode code;
        bool reported;
        bool staysOpen;
    } cases[] = {{0, false, true},   {997, false, true}, {8, true, true},
                 {995, true, true},  {996, true, true},  {1460, true, true},
                 {1784, true, true}, {31, true, false},  {87, true, false}};
    CFileObject file;
    for (const auto& c : cases) {
        // Reopens on every pass, because the closing codes leave the object closed. On an open
        // object, Open changes nothing, as an earlier test shows.
        ASSERT_EQ(file.Open(kPort, kReadWrite, 0, true), err::kSuccess);
        file.SetLastError(c.code);
        EXPECT_EQ(file.ReportError("fileobject", 42, "ReadFile"), c.code);
        EXPECT_EQ(file.GetLastError(), c.code);
        EXPECT_EQ(file.IsOpen(), c.staysOpen) << c.code;
    }
    const auto texts = LogTexts();
    for (const auto& c : cases) {
        // Matched as a suffix, so whatever the trace puts in front of the text does not matter.
        // Each traced code must appear exactly once.
        const std::string tail = " fileobject(42): ReadFile error - " + std::to_string(c.code);
        const auto n = std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.size() >= tail.size() &&
                   t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
        });
        EXPECT_EQ(n, c.reported ? 1 : 0) << c.code;
    }
}

struct Seen {
    int calls = 0;
    kova::ErrorCode status = 0;
    std::uint32_t bytes = 0;
};

// Callback that records what the completed packet reported. It signals the packet's event so the
// test's wait returns, then hands the packet's status back.
kova::ErrorCode Remember(CCommunication*, CPacket* packet, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->status = packet->Status();
    seen->bytes = packet->m_transferred;
    packet->SetEvent();
    return packet->Status();
}

TEST_F(FileObjectTest, AsynchronousPacketsCompleteThroughTheirCallbacks) {
    auto& echo = Echo();
    CSerialPort port;
    OpenFirstBytesLine(port);
    Seen read;
    // The asynchronous read starts pending with a 5000 ms wait and the partial bit, so it
    // completes on the first 5 bytes.
    ASSERT_EQ(port.StartAsyncRead(5000, &Remember, &read, CPacket::kPartial), err::kIoPending);
    CPacket* packet = port.AsyncReadPacket();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->m_length, 8192u);  // 5,000 rounded up to chunks of 4,096
    Send("hello");
    // The wait is alertable, which lets the completion callback run on this thread before the
    // event is seen.
    EXPECT_EQ(AlertableWait(packet->m_overlapped.event, 5000), kova::sync::kWaitObject0);
    EXPECT_EQ(read.calls, 1);
    EXPECT_EQ(read.status, err::kSuccess);
    EXPECT_EQ(read.bytes, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet->TrailingBuffer()), 5), "hello");

    Seen wrote;
    // A write this short may finish at once or stay pending, so both results are accepted. The
    // event is then awaited either way.
    const kova::ErrorCode started = port.StartAsyncWrite("ping", 4, &Remember, &wrote, 0);
    EXPECT_TRUE(started == err::kIoPending || started == err::kSuccess) << started;
    EXPECT_EQ(AlertableWait(port.AsyncWritePacket()->m_overlapped.event, 5000),
              kova::sync::kWaitObject0);
    EXPECT_EQ(wrote.bytes, 4u);
    ASSERT_TRUE(echo.waitReceived(4, std::chrono::seconds(5)));
    port.Close();
    // Once the port is closed, starting an asynchronous write reports an invalid handle.
    EXPECT_EQ(port.StartAsyncWrite("x", 1, &Remember, &wrote, 0), err::kInvalidHandle);
}

}  // namespace
}  // namespace linkhost
