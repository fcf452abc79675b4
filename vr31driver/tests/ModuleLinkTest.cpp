// Opening the module link from Setting.ini: the kinds, the baud argument, the message of a
// failed settings read, the selector after failures, and USB without a device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kova/sim/vr31/Simulator.h"
#include "kova/testsupport/TempRoot.h"
#include "link/Message.h"
#include "link/OModuleLink.h"
#include "link/ProfileSettings.h"

namespace kova::vr31 {
namespace {

namespace sim = kova::sim::vr31;

// The simulator listens on port 4, the COMID of kSerialFile.
constexpr int kPort = 4;

class ModuleLinkTest : public kova::testsupport::RootedTest {
  protected:
    // The link gets a factory for ProfileSettings over file_, so rewriting the file between opens
    // changes what the next open reads.
    ModuleLinkTest()
        : file_(root() / "Setting.ini"),
          link_([this] { return std::make_unique<ProfileSettings>(file_); }) {
        // Messages reach messages_ through the context pointer, which is this fixture.
        setMessageHandler(
            [](const char* text, void* self) {
                static_cast<ModuleLinkTest*>(self)->messages_.emplace_back(text);
            },
            this);
    }
    // Closes the link while messages_ still exists, since members are destroyed in reverse order
    // with messages_ before link_. Then it puts back the default handler, which writes to standard
    // error.
    ~ModuleLinkTest() override {
        link_.close();
        setMessageHandler(nullptr, nullptr);
    }
    void write(const std::string& text) { std::ofstream(file_) << text; }
    int exchangeA() {
        std::array<std::uint8_t, 2048> out;
        std::size_t n = 0;
        return link_.exchange(Request{'A', {}, 2000, FrameTime::now()}, out, n);
    }

    std::filesystem::path file_;
    OModuleLink link_;
    std::vector<std::string> messages_;
};

// Keys such as COMID and COMBaud differ in case from ComID and ComBaud, and lines end in CRLF. The
// serial open still succeeds, so the settings lookup matches keys regardless of case.
const char* const kSerialFile =
    "[VR31]\r\nCOMMTYPE=1\r\nCOMID=4\r\nCOMBaud=19200\r\nParity=0\r\n"
    "[VR31USB]\r\nDeviceGUID={77F49320-16EF-11d2-AD51-006097B514DD}\r\nSendPipes=01\r\n"
    "RecvPipes=00\r\nExtendStr=VID:0471,PID:0122\r\n";

TEST_F(ModuleLinkTest, KindFromTheFileWithTheBaudArgument) {
    sim::Simulator module({}, kPort);
    write(kSerialFile);
    // A non-zero baud argument replaces ComBaud, while 0 keeps the file's 19200.
    ASSERT_EQ(link_.open(0, 115200), kOk);
    EXPECT_EQ(link_.kind(), kLinkSerial);
    EXPECT_EQ(module.lineBaud(), 115200u) << "the argument replaces ComBaud";
    // A second open without a close reopens the line at the file's rate.
    ASSERT_EQ(link_.open(0, 0), kOk);
    EXPECT_EQ(module.lineBaud(), 19200u);
    EXPECT_EQ(exchangeA(), kOk);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ModuleLinkTest, MissingSettingsAreReportedAndFail) {
    struct Case {
        const char* what;
        std::string file;
        int kind;
    };
    const Case cases[] = {
        {"no file at all", "", 0},
        {"no COMMTYPE", "[VR31]\nComID=4\nComBaud=19200\nParity=0\n", 0},
        {"no ComBaud", "[VR31]\nCOMMTYPE=1\nComID=4\nParity=0\n", 0},
        {"USB without DeviceGUID",
         "[VR31USB]\nSendPipes=01\nRecvPipes=00\nExtendStr=VID:0471,PID:0122\n", 2},
        {"kind 3", kSerialFile, 3},
    };
    for (const Case& c : cases) {
        messages_.clear();
        // Removing the file first makes the empty case a missing file rather than an empty one.
        std::filesystem::remove(file_);
        if (!c.file.empty()) write(c.file);
        EXPECT_EQ(link_.open(c.kind, 0), kFail) << c.what;
        // Each failed settings read reports exactly one message.
        EXPECT_EQ(messages_, std::vector<std::string>{"获取参数失败！"}) << c.what;
    }
}

TEST_F(ModuleLinkTest, TheSelectorAfterFailedOpens) {
    write(kSerialFile);
    ASSERT_EQ(link_.open(2, 0), kFail) << "no USB device on this machine";
    EXPECT_TRUE(messages_.empty()) << "the settings were fine";
    EXPECT_EQ(link_.kind(), kLinkUsb) << "a failed port open keeps the new kind";
    EXPECT_EQ(exchangeA(), kFail);

    // With kind 0 asked and COMMTYPE missing, the settings read fails.
    write("[VR31]\nCOMID=4\n");
    EXPECT_EQ(link_.open(0, 0), kFail);
    EXPECT_EQ(link_.kind(), kLinkSerial) << "a missing COMMTYPE sets the kind to serial";

    // With kind 2 asked and no DeviceGUID, the settings read fails before the kind changes.
    write("[VR31USB]\nSendPipes=01\n");
    ASSERT_EQ(link_.open(2, 0), kFail);
    EXPECT_EQ(link_.kind(), kLinkSerial) << "a failed settings read leaves the kind";
}

TEST_F(ModuleLinkTest, ClosingUsbReturnsToSerialAndAPortThatIsMissingFails) {
    write(kSerialFile);
    ASSERT_EQ(link_.open(2, 0), kFail);
    link_.close();
    EXPECT_EQ(link_.kind(), kLinkSerial);
    EXPECT_EQ(link_.open(1, 0), kFail) << "com4 is not in the device map";
    EXPECT_EQ(exchangeA(), kFail);
}

TEST_F(ModuleLinkTest, TheDefaultMessageGoesToStandardError) {
    setMessageHandler(nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(link_.open(0, 0), kFail);
    // With no handler, the message goes to standard error with a newline added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "获取参数失败！\n");
}

}  // namespace
}  // namespace kova::vr31
