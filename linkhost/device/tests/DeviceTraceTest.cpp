// The transfer traces of the device object in a real trace file: the send line with its dump,
// the receive line at the level reached, the last send and the error report of a failed read,
// and the error report of a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "TestDevice.h"
#include "TestRequester.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/trace.h"

namespace linkhost {
namespace {

using kova::testsupport::RootedTest;
using linkhost::testing::ReadFile;
using linkhost::testing::SplitLines;
using linkhost::testing::TestDevice;
using linkhost::testing::TestRequester;
using linkhost::testing::TextOf;
namespace err = kova::err;

// Opened with this mask, the send and receive lines reach the file at INFO level; the last test
// opens with 1 and expects none.
constexpr std::uint32_t kInfoMask = 8;

struct Line {
    std::string level;
    std::string text;  // the text of a trace line, or the whole line of a dump
};

class DeviceTraceTest : public RootedTest {
  protected:
    // Each test traces into a file of its own under the test root; TraceOpen answers 1 on success.
    void SetUp() override { ASSERT_EQ(TraceOpen(Path().c_str(), kInfoMask, 0), 1); }
    std::string Path() const { return (root() / "comlog.txt").string(); }

    // The file's lines between the open and close markers.
    std::vector<Line> Lines() {
        // The trace is closed before the file is read, so Lines belongs at the end of a test.
        TraceClose();
        std::vector<Line> lines;
        for (const std::string& raw : SplitLines(ReadFile(Path()))) {
            Line line;
            line.text = TextOf(raw, &line.level);
            // Lines TextOf cannot split, the hex dump lines, keep their whole raw text under level
            // DUMP.
            if (line.text == "<bad line>") line = {"DUMP", raw};
            // The log's own marker lines and its writer thread's lines.
            if (line.text.find("--------") == 0 || line.text.find("Thread(") == 0) continue;
            lines.push_back(line);
        }
        return lines;
    }

    TestDevice device;
    TestRequester a;
};

// Lists every line with its level for the failure messages.
std::string Dump(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& l : lines) text += l.level + ": " + l.text + "\n";
    return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size check comes first: text.size() - end.size() would wrap around for an end longer
    // than the text.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(DeviceTraceTest, SendAndReceiveLinesCarryKindNameLengthAndBytes) {
    std::uint32_t n = 0;
    ASSERT_EQ(device.Write(&a, "abc", 3, &n, kInfinite, 0, nullptr), err::kSuccess);
    device.SetReadBytes(4);
    unsigned char buffer[4];
    ASSERT_EQ(device.Read(&a, buffer, 4, &n, kInfinite, 0), err::kSuccess);
    const auto lines = Lines();
    // Four lines: the send header, its dump, the receive header, its dump.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, "INFO");
    EXPECT_EQ(lines[0].text, "SEND TO SERIAL(TEST): 3");
    // The dump line starts with offset 0000 and the hex bytes of "abc", and ends with the same
    // bytes as text.
    EXPECT_EQ(lines[1].text.substr(0, 16), "0000: 61 62 63  ");
    EXPECT_TRUE(EndsWith(lines[1].text, "abc"));
    EXPECT_EQ(lines[2].level, "INFO");
    EXPECT_EQ(lines[2].text, "RECV FROM SERIAL(TEST): 4");
    EXPECT_TRUE(EndsWith(lines[3].text, "abcd"));
}

TEST_F(DeviceTraceTest, FailedReadShowsTheLastSendAndAnErrorReport) {
    std::string big(300, 'x');
    big[0] = 'S';
    std::uint32_t n = 0;
    ASSERT_EQ(device.Write(&a, big.data(), 300, &n, kInfinite, 0, nullptr), err::kSuccess);
    device.SetReadBytes(0);
    unsigned char buffer[4];
    // Nothing arrives within 100 ms, so the read fails with kTimeout and the last send is
    // reported.
    ASSERT_EQ(device.Read(&a, buffer, 4, &n, 100, 0), err::kTimeout);
    const auto lines = Lines();
    const auto last = std::find_if(lines.begin(), lines.end(), [](const Line& l) {
        return l.text == "LAST SEND TO SERIAL(TEST): 300";
    });
    ASSERT_NE(last, lines.end());
    EXPECT_EQ(last->level, "ERROR");
    // 256 bytes are kept: 16 full dump lines, then the report.
    const auto dumpEnd = last + 17;
    ASSERT_LT(dumpEnd, lines.end());
    // 53 is the hex of the leading 'S', so the dump starts at the first byte sent.
    EXPECT_EQ((last + 1)->text.substr(0, 9), "0000: 53 ");
    // The 16th dump line starts at 00F0, byte 240, and holds bytes 240 to 255; the bytes past 256
    // are not dumped.
    EXPECT_EQ((last + 16)->text.substr(0, 6), "00F0: ");
    EXPECT_EQ(dumpEnd->level, "ERROR");
    EXPECT_NE(dumpEnd->text.find(" DeviceObject("), std::string::npos) << dumpEnd->text;
    EXPECT_TRUE(EndsWith(dumpEnd->text, "): OnRead error - 1460")) << dumpEnd->text;
    EXPECT_EQ(dumpEnd + 1, lines.end()) << "no data came, so no receive line";
}

TEST_F(DeviceTraceTest, DataThatCameWithAnErrorAreTracedAtErrorLevel) {
    // TraceReceive is called directly with an error code and two bytes: the receive line comes at
    // ERROR, after a last-send line with length 0 since nothing was written.
    device.TraceReceive("recv", err::kTimeout, "zz", 2, 0);
    const auto lines = Lines();
    const auto recv = std::find_if(lines.begin(), lines.end(), [](const Line& l) {
        return l.text == "RECV FROM SERIAL(TEST): 2";
    });
    ASSERT_NE(recv, lines.end());
    EXPECT_EQ(recv->level, "ERROR");
    EXPECT_EQ(lines.front().text, "LAST SEND TO SERIAL(TEST): 0");
}

TEST_F(DeviceTraceTest, FailedWriteIsReported) {
    device.SetWriteResult(err::kGenFailure);
    std::uint32_t n = 0;
    ASSERT_EQ(device.Write(&a, "abc", 3, &n, kInfinite, 0, nullptr), err::kGenFailure);
    const auto lines = Lines();
    // A failed write still logs its send line and dump, then the error report as the third line.
    ASSERT_EQ(lines.size(), 3u) << Dump(lines);
    EXPECT_EQ(lines[0].text, "SEND TO SERIAL(TEST): 3");
    EXPECT_EQ(lines[2].level, "ERROR");
    EXPECT_TRUE(EndsWith(lines[2].text, "): OnWrite error - 31")) << lines[2].text;
}

TEST_F(DeviceTraceTest, TransfersWithoutInformationLevelLeaveNoLines) {
    TraceClose();
    // Reopened with mask 1, neither the write nor the read leaves a line.
    ASSERT_EQ(TraceOpen(Path().c_str(), 1, 0), 1);
    std::uint32_t n = 0;
    ASSERT_EQ(device.Write(&a, "abc", 3, &n, kInfinite, 0, nullptr), err::kSuccess);
    device.SetReadBytes(2);
    unsigned char buffer[4];
    ASSERT_EQ(device.Read(&a, buffer, 4, &n, kInfinite, 0), err::kSuccess);
    const auto lines = Lines();
    EXPECT_TRUE(lines.empty()) << Dump(lines);
}

}  // namespace
}  // namespace linkhost
