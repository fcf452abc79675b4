// The configuration file: clamping of every number, section lookup without regard to case, the
// built-in "default" section and the `option` values.
#include <gtest/gtest.h>

#include "AnnalistTesting.h"
#include "LogConfig.h"
#include "kova/testsupport/TempRoot.h"

namespace annalist {
namespace {

using testing::writeFile;

// Each test writes its text into KovaAnnalist.cfg under the test's root directory and parses it
// back with LogConfig::read, so every case starts from a file that holds exactly that text.
class ConfigTest : public kova::testsupport::RootedTest {
  protected:
    std::filesystem::path cfg() const { return root() / "KovaAnnalist.cfg"; }
    // A failed read is recorded with EXPECT_TRUE but still yields an empty LogConfig, so the
    // test's later expectations run and report their own mismatches.
    LogConfig load(const std::string& text) {
        writeFile(cfg(), text);
        auto c = LogConfig::read(cfg());
        EXPECT_TRUE(c.has_value());
        return c ? *c : LogConfig({}, {});
    }
};

// One row of the clamping table: the key, its raw text (null leaves the line out) and the number
// setting(key) must then return.
struct Clamp {
    const char* key;
    const char* value;  // nullptr: the key is missing
    int stored;
};

class ClampTest : public ConfigTest, public ::testing::WithParamInterface<Clamp> {};

// The section always gets a FileName line, so the lookup of "cdm" finds this section rather than
// the built-in default.
TEST_P(ClampTest, StoresTheClampedValue) {
    const Clamp& c = GetParam();
    std::string text = "[cdm]\r\nFileName=d:\\log\\cdm.txt\r\n";
    if (c.value) text += std::string(c.key) + "=" + c.value + "\r\n";
    const LogConfig config = load(text);
    EXPECT_EQ(config.section("cdm").setting(c.key), c.stored);
}

// The rows show that each key has its own range and fallback. MaxQueueCount raises 5 to 10, lowers
// 500 to 200, and gives the missing-key value 30 for -1 but 10 for -7. LogTraceLevel turns 7 and
// -1 into 1. MaxRebuildDate keeps 0, raises -5 to 1 and gives 24 for -1.
INSTANTIATE_TEST_SUITE_P(
    Keys, ClampTest,
    ::testing::Values(Clamp{"DebugMode", nullptr, 0}, Clamp{"DebugMode", "1", 1},
                      Clamp{"DebugMode", "2", 0}, Clamp{"LogTraceLevel", nullptr, 1},
                      Clamp{"LogTraceLevel", "0", 0}, Clamp{"LogTraceLevel", "2", 2},
                      Clamp{"LogTraceLevel", "3", 3}, Clamp{"LogTraceLevel", "7", 1},
                      Clamp{"LogTraceLevel", "-1", 1}, Clamp{"FileCrypt", "1", 1},
                      Clamp{"InfoCrypt", "5", 0}, Clamp{"DeviceFieldCrypt", "1", 1},
                      Clamp{"MaxQueueCount", nullptr, 30}, Clamp{"MaxQueueCount", "5", 10},
                      Clamp{"MaxQueueCount", "500", 200}, Clamp{"MaxQueueCount", "-1", 30},
                      Clamp{"MaxQueueCount", "-7", 10}, Clamp{"MaxFileSize", nullptr, 1024},
                      Clamp{"MaxFileSize", "100", 1024}, Clamp{"MaxFileSize", "50000", 10240},
                      Clamp{"MaxFileSize", "2048", 2048}, Clamp{"MaxFreeDisk", nullptr, 1},
                      Clamp{"MaxFreeDisk", "0", 1}, Clamp{"MaxFreeDisk", "5000", 2048},
                      Clamp{"MaxLogLength", nullptr, 300}, Clamp{"MaxLogLength", "100", 300},
                      Clamp{"MaxLogLength", "20000", 10240}, Clamp{"MaxLogLength", "4096", 4096},
                      Clamp{"MaxRebuildDate", nullptr, 24}, Clamp{"MaxRebuildDate", "-5", 1},
                      Clamp{"MaxRebuildDate", "-1", 24}, Clamp{"MaxRebuildDate", "0", 0},
                      Clamp{"MaxRebuildDate", "30", 24}, Clamp{"MaxRebuildDate", "6", 6},
                      Clamp{"RebuildFileType", nullptr, 2}, Clamp{"RebuildFileType", "0", 0},
                      Clamp{"RebuildFileType", "1", 1}, Clamp{"RebuildFileType", "5", 2},
                      Clamp{"RebuildFileType", "-1", 2}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so a minus becomes 'm' and an
        // absent value becomes "missing", giving names such as MaxQueueCount_m7.
        std::string v = info.param.value ? info.param.value : "missing";
        for (char& ch : v)
            if (ch == '-') ch = 'm';
        return std::string(info.param.key) + "_" + v;
    });

// The section is written as [CDM] but found as "cdm", and all three file names come back in lower
// case, backslashes kept.
TEST_F(ConfigTest, FindsSectionsWithoutRegardToCaseAndLowersFileNames) {
    const LogConfig config = load(
        "[CDM]\r\nFileName=D:\\LOG\\CDM.TXT\r\nFileName1=D:\\Copy\\One.txt\r\n"
        "FileName2=D:\\Copy\\Two.txt\r\n");
    ASSERT_TRUE(config.hasSection("cdm"));
    const LogSectionConfig& s = config.section("cdm");
    EXPECT_EQ(s.fileName, "d:\\log\\cdm.txt");
    EXPECT_EQ(s.fileName1.value_or(""), "d:\\copy\\one.txt");
    EXPECT_EQ(s.fileName2.value_or(""), "d:\\copy\\two.txt");
}

// The file's own [default] and [KovaAnnalistComment] sections are not configured. The built-in
// default is taken from option DefaultPath instead: its MaxFreeDisk is 300 despite the file's 5,
// and its trace level is 1 because LogDefault is 1.
TEST_F(ConfigTest, UnknownSectionsUseTheBuiltInDefault) {
    const LogConfig config = load(
        "[option]\r\nLogDefault=1\r\nDefaultPath=D:\\Logs\\All.txt\r\n"
        "[default]\r\nFileName=d:\\elsewhere.txt\r\nMaxFreeDisk=5\r\nLogTraceLevel=0\r\n"
        "[KovaAnnalistComment]\r\nFileName=d:\\comment.txt\r\n");
    EXPECT_FALSE(config.hasSection("default"));
    EXPECT_FALSE(config.hasSection("kovaannalistcomment"));
    const LogSectionConfig& d = config.section("nosuchsection");
    // Any unknown name yields the very same object, not a copy, as asking for "default".
    EXPECT_EQ(&d, &config.section("default"));
    EXPECT_EQ(d.fileName, "d:\\logs\\all.txt");
    EXPECT_EQ(d.logTraceLevel, 1);
    EXPECT_EQ(d.maxFreeDisk, 300);
    EXPECT_EQ(d.maxQueueCount, 30);
    EXPECT_EQ(d.maxFileSize, 1024);
    EXPECT_EQ(d.maxLogLength, 300);
    EXPECT_EQ(d.maxRebuildDate, 24);
    EXPECT_EQ(d.rebuildFileType, 2);
    EXPECT_FALSE(d.fileName1.has_value());
    EXPECT_TRUE(config.options().logDefault);
}

// "0", "2" and an empty value all leave logDefault off and the default section's trace level at 0,
// and DefaultPath falls back to d:\log\log.txt when the option section lacks it.
TEST_F(ConfigTest, DefaultSectionTracesOnlyWhenLogDefaultIsOne) {
    for (const char* value : {"0", "2", ""}) {
        const LogConfig config = load(std::string("[option]\r\nLogDefault=") + value + "\r\n");
        EXPECT_FALSE(config.options().logDefault) << value;
        EXPECT_EQ(config.section("any").logTraceLevel, 0) << value;
        EXPECT_EQ(config.options().defaultPath, "d:\\log\\log.txt");
    }
}

// The key is found in any case ("journalforward"); only the exact value "1" turns forwarding on,
// and the empty line leaves the key out entirely.
TEST_F(ConfigTest, JournalForwardingOnlyWhenJournalForwardIsOne) {
    const std::pair<const char*, bool> cases[] = {{"", false},
                                                  {"JournalForward=0\r\n", false},
                                                  {"journalforward=1\r\n", true},
                                                  {"JournalForward=2\r\n", false},
                                                  {"JournalForward=yes\r\n", false}};
    for (const auto& [line, on] : cases)
        EXPECT_EQ(load(std::string("[option]\r\n") + line).options().journalForward, on) << line;
}

// Without a FileName line the section's file name is the placeholder "errorfilename".
TEST_F(ConfigTest, MissingFileNameNamesNoUsableFile) {
    const LogConfig config = load("[cdm]\r\nLogTraceLevel=1\r\n");
    EXPECT_EQ(config.section("cdm").fileName, "errorfilename");
}

// [Cdm] names the same section as [cdm] because names compare without case, and the first
// occurrence's values are the ones kept.
TEST_F(ConfigTest, ASectionNamedTwiceKeepsItsFirstSettings) {
    const LogConfig config = load(
        "[cdm]\r\nFileName=d:\\first.txt\r\nMaxQueueCount=50\r\n"
        "[Cdm]\r\nFileName=d:\\second.txt\r\nMaxQueueCount=60\r\n");
    EXPECT_EQ(config.section("cdm").fileName, "d:\\first.txt");
    EXPECT_EQ(config.section("cdm").maxQueueCount, 50);
}

// setting() gives -1 both for a key that is not a numeric setting (FileName) and for an unknown
// key.
TEST_F(ConfigTest, SettingNamesAreComparedWithoutRegardToCase) {
    const LogConfig config = load("[cdm]\r\nFileName=d:\\a.txt\r\nmaxqueuecount=77\r\n");
    const LogSectionConfig& s = config.section("cdm");
    EXPECT_EQ(s.setting("MAXQUEUECOUNT"), 77);
    EXPECT_EQ(s.setting("maxQueueCount"), 77);
    EXPECT_EQ(s.setting("FileName"), -1);
    EXPECT_EQ(s.setting("NoSuchKey"), -1);
}

// The section names are read into a buffer of 8,000 characters, each name with its terminator
// and one more terminator at the end; a name that does not fit whole, and every name after it,
// is not configured.
TEST_F(ConfigTest, SectionsPastTheNameBufferUseTheBuiltInDefault) {
    struct Case {
        std::size_t lastNameLength;
        bool lastIsConfigured;
    };
    // "option" and 79 names of 99 characters take 7 + 79 * 100 = 7,907 characters; a last name
    // of 91 then fills the buffer exactly (7,907 + 92 + the final terminator).
    const Case cases[] = {{91, true}, {92, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastNameLength);
        std::string text = "[option]\r\nLogDefault=1\r\nDefaultPath=d:\\log\\default.txt\r\n";
        for (int i = 0; i < 79; ++i) {
            std::string name = "filler" + std::to_string(100 + i);
            name.resize(99, 'x');
            text += "[" + name + "]\r\nFileName=d:\\log\\" + std::to_string(i) + ".txt\r\n";
        }
        const std::string last(c.lastNameLength, 'e');
        text += "[" + last + "]\r\nFileName=d:\\log\\last.txt\r\n";
        text += "[cdm]\r\nFileName=d:\\log\\cdm.txt\r\n";
        const LogConfig config = load(text);
        // The last filler, index 78, is "filler178" padded with x to 99 characters; it fits in
        // both cases.
        EXPECT_TRUE(config.hasSection(std::string(99, 'x').replace(0, 9, "filler178")));
        EXPECT_EQ(config.hasSection(last), c.lastIsConfigured);
        EXPECT_EQ(config.section(last).fileName,
                  c.lastIsConfigured ? "d:\\log\\last.txt" : "d:\\log\\default.txt");
        // A name that does not fit is not kept in a shortened form either.
        EXPECT_FALSE(config.hasSection(last.substr(0, c.lastNameLength - 1)));
        // Even when the last long name fits, the buffer is then full, so [cdm] after it is never
        // configured and falls to the default.
        EXPECT_FALSE(config.hasSection("cdm"));
        EXPECT_EQ(config.section("cdm").fileName, "d:\\log\\default.txt");
    }
}

// A file that does not exist gives no configuration at all, not an empty one.
TEST_F(ConfigTest, AMissingFileReadsAsNothing) {
    EXPECT_FALSE(LogConfig::read(root() / "nothing.cfg").has_value());
}

}  // namespace
}  // namespace annalist
