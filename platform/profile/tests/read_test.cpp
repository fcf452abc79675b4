// Reading profile files: names without regard to case, trimming, quotes, comments, lines without
// '=', duplicates, integers and missing files.
#include <vector>

#include "ProfileTest.h"
#include "kova/error.h"

namespace kova::profile::testing {
namespace {

// Every test starts from one file that holds an entry before any section, padded names, quotes,
// comments, a line without '=', a key given twice and a section repeated in another case, whose
// entries stay hidden.
class ReadTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        writeRaw(path(),
                 "; leading comment\r\n"
                 "orphan=before any section\r\n"
                 "[Setting]\r\n"
                 "Language=English\r\n"
                 "  Spaced Key   =   spaced value   \r\n"
                 "Double=\"quoted  \"\r\n"
                 "Single='single'\r\n"
                 "Mismatched=\"half'\r\n"
                 "OneQuote=\"\r\n"
                 "Empty=\r\n"
                 ";Commented=1\r\n"
                 "   ; indented comment\r\n"
                 "NoEquals\r\n"
                 "language=second occurrence\r\n"
                 "Url=http://x/?a=b\r\n"
                 "\r\n"
                 "[ VR31USB ]\r\n"
                 "DeviceGUID={77F49320-16EF-11d2-AD51-006097B514DD}\r\n"
                 "[setting]\r\n"
                 "Hidden=in a repeated section\r\n"
                 "[Numbers]\r\n"
                 "plain=42\r\n"
                 "negative=  -17\r\n"
                 "plus=+8\r\n"
                 "wrapped=4294967297\r\n"
                 "minus wrapped=-4294967297\r\n"
                 "trailing=42A94967297\r\n"
                 "letters=B42\r\n"
                 "quoted=\"12\"\r\n"
                 "blank=\r\n"
                 "minus one=-1\r\n");
    }
};

// Lookups trim both names and ignore their case. Only a value enclosed by one matching pair of
// quotes loses them, so Mismatched and the lone quote come back as written. The first of two
// same-named keys wins, a repeated section header adds nothing that can be found, and the lines
// before any section do not belong to the empty name.
TEST_F(ReadTest, ValuesByName) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Setting", "Language", "English"},
        {"SETTING", "LANGUAGE", "English"},
        {"  setting ", " language  ", "English"},
        {"Setting", "Spaced Key", "spaced value"},
        {"Setting", "Double", "quoted  "},
        {"Setting", "Single", "single"},
        {"Setting", "Mismatched", "\"half'"},
        {"Setting", "OneQuote", "\""},
        {"Setting", "Empty", ""},
        {"Setting", "Url", "http://x/?a=b"},
        {"vr31usb", "deviceguid", "{77F49320-16EF-11d2-AD51-006097B514DD}"},
        // Missing things give the default.
        {"Setting", ";Commented", "dflt"},
        {"Setting", "NoEquals", "dflt"},
        {"Setting", "Hidden", "dflt"},
        {"Nowhere", "Language", "dflt"},
        {"", "orphan", "dflt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getString(c.section, c.key, "dflt", path()), c.expected)
            << c.section << "/" << c.key;
}

// Numbers follow GetPrivateProfileInt: an optional sign and leading digits, stopping at the first
// other character and wrapping modulo 2^32, so 4294967297 gives 1 and 42A94967297 gives 42. Quotes
// are removed first, so "12" gives 12, and a value without digits gives 0.
TEST_F(ReadTest, IntegersFollowTheWin32Rule) {
    struct Case {
        const char* key;
        int expected;
    } cases[] = {
        {"plain", 42},         {"negative", -17}, {"plus", 8},     {"wrapped", 1},
        {"minus wrapped", -1}, {"trailing", 42},  {"letters", 0},  {"quoted", 12},
        {"blank", 0},          {"minus one", -1}, {"missing", 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getInt("Numbers", c.key, 99, path()), c.expected) << c.key;
    EXPECT_EQ(getInt("Nowhere", "plain", -1, path()), -1);
}

// The key list leaves out NoEquals and the second Language. getSection instead returns every
// non-comment line of the first [Setting] in file order, with spaces around '=' removed but quotes
// kept.
TEST_F(ReadTest, SectionAndKeyLists) {
    EXPECT_EQ(getSectionNames(path()), (std::vector<std::string>{"Setting", "VR31USB", "Numbers"}));
    EXPECT_EQ(getKeys("setting", path()),
              (std::vector<std::string>{"Language", "Spaced Key", "Double", "Single", "Mismatched",
                                        "OneQuote", "Empty", "Url"}));
    EXPECT_EQ(getSection("Setting", path()),
              (std::vector<std::string>{"Language=English", "Spaced Key=spaced value",
                                        "Double=\"quoted  \"", "Single='single'",
                                        "Mismatched=\"half'", "OneQuote=\"", "Empty=", "NoEquals",
                                        "language=second occurrence", "Url=http://x/?a=b"}));
    EXPECT_TRUE(getSection("Nowhere", path()).empty());
    EXPECT_TRUE(getKeys("Nowhere", path()).empty());
}

TEST_F(ReadTest, MissingFileGivesDefaultsAndError2) {
    const auto missing = path("missing.ini");
    // The default is returned with its trailing spaces trimmed, lastError is set to
    // file-not-found, and none of these reads creates the file.
    EXPECT_EQ(getString("Setting", "Language", "English  ", missing), "English");
    EXPECT_EQ(kova::lastError(), err::kFileNotFound);
    EXPECT_EQ(getInt("Setting", "Count", -1, missing), -1);
    EXPECT_TRUE(getSectionNames(missing).empty());
    EXPECT_TRUE(getSection("Setting", missing).empty());
    EXPECT_EQ(getString("Setting", "Language", "x", path("no/such/folder/f.ini")), "x");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Here d: resolves to the drive_d folder under root(); backslashes, forward slashes and either
// case of the drive letter all reach the same file.
TEST_F(ReadTest, WindowsStylePathsGoThroughTheDeviceMap) {
    std::filesystem::create_directories(root() / "drive_d" / "cfg");
    writeRaw((root() / "drive_d" / "cfg" / "Setting.ini").string(), "[VR31]\nCOMID=3\n");
    EXPECT_EQ(getInt("VR31", "COMID", 0, "d:\\cfg\\Setting.ini"), 3);
    EXPECT_EQ(getInt("VR31", "comid", 0, "D:/cfg/Setting.ini"), 3);
}

// The relative name is resolved against the current folder at the time of the call, so "test.ini"
// is the fixture file; the previous folder is restored so later tests are not affected.
TEST_F(ReadTest, RelativePathsStartInTheCurrentFolder) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root());
    EXPECT_EQ(getString("Setting", "Language", "", "test.ini"), "English");
    std::filesystem::current_path(previous);
}

TEST_F(ReadTest, EmptyPathIsABadArgument) {
    // An empty path returns the default and sets kInvalidParameter instead of the file-not-found
    // error that a missing file gives.
    EXPECT_EQ(getString("Setting", "Language", "d", ""), "d");
    EXPECT_EQ(kova::lastError(), err::kInvalidParameter);
}

}  // namespace
}  // namespace kova::profile::testing
