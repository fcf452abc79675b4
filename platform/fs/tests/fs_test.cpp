// The device map and path conversion, each case in its own temporary root.
#include "kova/fs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kova/testsupport/TempRoot.h"

namespace kova::fs {
namespace {

using testsupport::RootedTest;
class FsTest : public RootedTest {};

TEST_F(FsTest, SystemRootFollowsEnvironment) {
    // Equality with a freshly made temporary folder can only come from the KOVA_ROOT branch of
    // systemRoot().
    EXPECT_EQ(systemRoot(), root());
    // deviceMapDir creates the folder as a side effect.
    EXPECT_TRUE(std::filesystem::is_directory(deviceMapDir()));
}

TEST(ComPortNames, Parse) {
    struct Case {
        const char* text;
        std::optional<int> port;
    } cases[] = {{"\\\\.\\COM3", 3},     {"COM1", 1},
                 {"com12", 12},          {"COM0", std::nullopt},
                 {"COM", std::nullopt},  {"COMx", std::nullopt},
                 {"LPT1", std::nullopt}, {"COM256", std::nullopt}};
    // COM256 is one past the 255 limit, COM0 fails the lower bound, and "COM" has no digits.
    for (const auto& c : cases) EXPECT_EQ(parseComPortName(c.text), c.port) << c.text;
}

TEST_F(FsTest, ComPortDefaultsAndDeviceMapLinks) {
    // With no link yet, port 3 falls back to ttyS2.
    EXPECT_EQ(comPortPath(3), "/dev/ttyS2");
    // The name is stored lowercased, which is why unlinkDevice("com3") below removes this same
    // link.
    ASSERT_TRUE(linkDevice("COM3", "/dev/pts/77"));
    EXPECT_EQ(comPortPath(3), "/dev/pts/77");
    EXPECT_EQ(hostPath("\\\\.\\COM3"), "/dev/pts/77");
    ASSERT_TRUE(unlinkDevice("com3"));
    EXPECT_EQ(comPortPath(3), "/dev/ttyS2");
}

TEST_F(FsTest, DriveLetterPaths) {
    EXPECT_EQ(hostPath("d:\\log\\cdm.txt"), root() / "drive_d" / "log" / "cdm.txt");
    // An uppercase drive letter maps to the same drive_d folder, while the file name keeps its
    // case.
    EXPECT_EQ(hostPath("D:\\atmannalist.txt"), root() / "drive_d" / "atmannalist.txt");
    EXPECT_TRUE(std::filesystem::is_directory(root() / "drive_d"));

    const auto elsewhere = root() / "logs";
    std::filesystem::create_directories(elsewhere);
    // A "d:" link in the device map takes precedence over drive_d.
    ASSERT_TRUE(linkDevice("d:", elsewhere));
    EXPECT_EQ(hostPath("d:\\log\\cdm.txt"), elsewhere / "log" / "cdm.txt");
}

TEST_F(FsTest, DotDotStaysInsideTheDrive) {
    const auto d = root() / "drive_d";
    const struct Case {
        const char* windows;
        std::filesystem::path host;
    } cases[] = {
        {"d:\\log\\..\\..\\..\\x\\f.txt", d / "x" / "f.txt"},
        {"d:\\..", d},
        {"d:..\\..\\f.txt", d / "f.txt"},
        {"d:\\a\\b\\..\\c.txt", d / "a" / "c.txt"},
        {"d:\\a\\.\\.\\c.txt", d / "a" / "c.txt"},
        {"d:\\a\\\\b/../c.txt", d / "a" / "c.txt"},
        {"d:/../../etc/passwd", d / "etc" / "passwd"},
        {"d:\\log\\", d / "log/"},
        {"d:\\", d},
    };
    // Trace of the first case: log is pushed, three ".." parts empty the list (the last two are
    // dropped), then x and f.txt remain.
    for (const Case& c : cases) EXPECT_EQ(hostPath(c.windows), c.host) << c.windows;
}

TEST_F(FsTest, PosixAndRelativePaths) {
    EXPECT_EQ(hostPath("/var/log/x.txt"), "/var/log/x.txt");
    EXPECT_EQ(hostPath("log\\NetworkLog.txt"), "log/NetworkLog.txt");
}

TEST_F(FsTest, ModuleDirectoryAndFreeSpace) {
    EXPECT_TRUE(std::filesystem::exists(modulePath()));
    EXPECT_EQ(moduleDirectory(), modulePath().parent_path());
    // None of this path exists, so the free space is that of root(), its nearest existing
    // ancestor.
    auto free = freeDiskSpace(root() / "not" / "yet" / "there.txt");
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace kova::fs
