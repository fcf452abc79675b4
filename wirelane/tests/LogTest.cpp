// The log: line format, rotation past 4,194,304 bytes, and the registry value "Log" that
// replaces the flags given to iInitNetwork.
#include <regex>

#include "LogFile.h"
#include "WirelaneTesting.h"
#include "kova/registry.h"

namespace wirelane {
namespace {

using testing::WirelaneTest;

class WirelaneLogTest : public WirelaneTest {
  protected:
    // Collects every entry of the log folder except the live NetworkLog.txt, so any rotated file
    // is found whatever its name.
    std::vector<std::filesystem::path> rotatedFiles() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(root() / "log"))
            if (e.path().filename() != "NetworkLog.txt") out.push_back(e.path());
        return out;
    }
    // Closes the logger's file before replacing it with size bytes of 'x', so the next message
    // meets a file of exactly that size.
    void growLogTo(std::uintmax_t size) {
        NetLog::instance().closeFile();
        std::filesystem::create_directories(logPath().parent_path());
        std::ofstream(logPath(), std::ios::binary) << std::string(size, 'x');
    }
};

TEST_F(WirelaneLogTest, EachMessageIsOneTimeStampedLineEndingInCrLf) {
    netLog("[Wirelane] ONetwork::iSendData: Invalid parameter.");
    netLog("WIRELANE.DLL Initializing!\n");
    // Each message becomes date, time, a tab, the text and CR LF; the "\n" ending the second
    // message does not give it a second line break.
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t\[Wirelane\] ONetwork::iSendData: Invalid parameter\.\r\n)"
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\tWIRELANE\.DLL Initializing!\r\n)");
    EXPECT_TRUE(std::regex_match(logText(), line)) << logText();
}

TEST_F(WirelaneLogTest, AFilePastTheLimitIsMovedToADatedNameAndANewOneStarts) {
    // The boundary: a file of exactly kLogRotateSize bytes is appended to, while one byte more
    // makes it rotate before the write.
    struct Case {
        std::uintmax_t size;
        bool rotates;
    } cases[] = {{kLogRotateSize, false}, {kLogRotateSize + 1, true}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(root() / "log");
        growLogTo(c.size);
        netLog("after");
        const auto rotated = rotatedFiles();
        if (!c.rotates) {
            EXPECT_TRUE(rotated.empty()) << c.size;
            // Without rotation the message lands in the same file, so it grows past the size it
            // was given.
            EXPECT_GT(std::filesystem::file_size(logPath()), c.size);
            continue;
        }
        ASSERT_EQ(rotated.size(), 1u) << c.size;
        // The rotated file is named NetworkLog plus 14 digits and keeps its exact size, while the
        // new file holds only the one short "after" line.
        EXPECT_TRUE(std::regex_match(rotated[0].filename().string(),
                                     std::regex(R"(NetworkLog\d{14}\.txt)")))
            << rotated[0];
        EXPECT_EQ(std::filesystem::file_size(rotated[0]), c.size);
        EXPECT_EQ(logCount("after"), 1);
        EXPECT_LT(std::filesystem::file_size(logPath()), 100u);
    }
}

// Both rotations happen within the same second, yet each old file must keep its own name.
TEST_F(WirelaneLogTest, TwoRotationsInOneSecondKeepBothOldFiles) {
    growLogTo(kLogRotateSize + 1);
    netLog("first");
    growLogTo(kLogRotateSize + 1);
    netLog("second");
    EXPECT_EQ(rotatedFiles().size(), 2u);
}

TEST_F(WirelaneLogTest, TheRegistryValueLogReplacesTheFlagsWhenItIsZeroToThree) {
    // No registry value leaves the argument in force; values 0 to 3 replace it; 5 is ignored, so
    // the argument decides; 0x100 has a low byte of 0, so no file logging.
    struct Case {
        std::optional<std::uint32_t> registry;
        int argument;
        bool fileLogging;
    } cases[] = {
        {std::nullopt, 2, true},
        {std::nullopt, 0, false},
        {2, 0, true},
        {0, 2, false},
        {5, 0, false},
        {5, 2, true},
        {std::nullopt, 0x100, false},  // only the argument's low byte counts
    };
    for (const auto& c : cases) {
        // Each case writes or deletes "Log" before a new ONetwork is initialised, so iInitNetwork
        // sees that case's value.
        kova::registry::Key key;
        ASSERT_EQ(kova::registry::Key::create(kova::registry::kLocalMachine,
                                              "Software\\KovaBanking\\Wirelane", &key),
                  0u);
        if (c.registry)
            key.setDword("Log", *c.registry);
        else
            key.deleteValue("Log");
        ONetwork net;
        EXPECT_EQ(net.iInitNetwork(c.argument), 0);
        EXPECT_EQ((NetLog::instance().flags() & kLogFile) != 0, c.fileLogging)
            << (c.registry ? static_cast<int>(*c.registry) : -1) << " " << c.argument;
    }
}

}  // namespace
}  // namespace wirelane
