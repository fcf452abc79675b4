// File naming of a log: stem and extension, dated numbered names, the number's advance and
// wrap, the move to a new date, the mutex name, which files belong to a log, folder creation.
#include <gtest/gtest.h>

#include "AnnalistTesting.h"
#include "LogFileNaming.h"
#include "kova/testsupport/TempRoot.h"

namespace annalist {
namespace {

// splitStem cuts at the first full stop after the last backslash or slash. Dots in folder names
// therefore stay in the stem, and ".log.txt" counts as one extension.
TEST(Naming, SplitsTheFileNameAtItsFirstFullStop) {
    struct Case {
        const char* path;
        const char* stem;
        const char* extension;
    };
    const Case cases[] = {
        {"d:\\log\\cdm.txt", "d:\\log\\cdm", ".txt"},
        {"d:\\log\\cdm", "d:\\log\\cdm", ""},
        {"d:\\log\\cdm.log.txt", "d:\\log\\cdm", ".log.txt"},
        {"d:\\log.dir\\cdm.txt", "d:\\log.dir\\cdm", ".txt"},
        {"d:\\log.dir\\cdm", "d:\\log.dir\\cdm", ""},
        {"/var/log/kova.d/cdm.txt", "/var/log/kova.d/cdm", ".txt"},
    };
    for (const Case& c : cases) {
        const StemAndExtension parts = splitStem(c.path);
        EXPECT_EQ(parts.stem, c.stem) << c.path;
        EXPECT_EQ(parts.extension, c.extension) << c.path;
    }
}

TEST(Naming, DatedNumberedNames) {
    // The date, an underscore and a three-digit number go between stem and extension, so 12
    // becomes "_012". A path without an extension gets none.
    EXPECT_EQ(datedPath("d:\\log\\cdm.txt", "2011-05-06", 1), "d:\\log\\cdm2011-05-06_001.txt");
    EXPECT_EQ(datedPath("d:\\log\\cdm", "2011-05-06", 12), "d:\\log\\cdm2011-05-06_012");
    EXPECT_EQ(datedPath("/var/log/cdm.txt", "2011-05-06", 999), "/var/log/cdm2011-05-06_999.txt");
}

TEST(Naming, AdvancesTheNumberAndWrapsAfter999) {
    const std::pair<const char*, const char*> cases[] = {
        {"d:\\log\\cdm2011-05-06_001.txt", "d:\\log\\cdm2011-05-06_002.txt"},
        {"d:\\log\\cdm2011-05-06_099.txt", "d:\\log\\cdm2011-05-06_100.txt"},
        {"d:\\log\\cdm2011-05-06_998.txt", "d:\\log\\cdm2011-05-06_999.txt"},
        {"d:\\log\\cdm2011-05-06_999.txt", "d:\\log\\cdm2011-05-06_001.txt"},
        {"d:\\log\\cdm2011-05-06_000.txt", "d:\\log\\cdm2011-05-06_001.txt"},
        {"d:\\log\\cdm2011-05-06_041", "d:\\log\\cdm2011-05-06_042"},
        {"d:\\log\\plain.txt", "d:\\log\\plain_001.txt"},
    };
    // Advancing 999 wraps to 001 and 000 also moves to 001. A name without a number gains "_001".
    for (auto [from, to] : cases) EXPECT_EQ(advanceNumber(from), to) << from;
}

TEST(Naming, ANewDayStartsAtNumberOne) {
    // Moving to a new date resets the number to 001, whatever it was before.
    EXPECT_EQ(moveToDate("d:\\log\\cdm2011-05-06_007.txt", "2011-05-06", "2011-05-07"),
              "d:\\log\\cdm2011-05-07_001.txt");
    EXPECT_EQ(moveToDate("d:\\log\\cdm2011-05-06_999", "2011-05-06", "2012-01-01"),
              "d:\\log\\cdm2012-01-01_001");
}

TEST(Naming, MutexNameReplacesBackslashesWithP) {
    // Only backslashes become 'p'. A path with forward slashes comes back unchanged.
    EXPECT_EQ(fileMutexName("d:\\log\\cdm.txt"), "d:plogpcdm.txt");
    EXPECT_EQ(fileMutexName("/var/log/cdm.txt"), "/var/log/cdm.txt");
}

TEST(Naming, RecognisesTheFilesOfOneLogOnly) {
    struct Case {
        const char* name;
        const char* date;
        bool matches;
    };
    // A match needs the log's file stem, a date, an underscore, exactly three digits and the same
    // extension, with nothing before or after. An empty date accepts any date.
    const Case cases[] = {
        {"cdm2011-05-06_001.txt", "", true},
        {"cdm2011-05-06_001.txt", "2011-05-06", true},
        {"cdm2011-05-06_001.txt", "2011-05-07", false},
        {"cdm2011-05-06_999.txt", "", true},
        {"cdm22011-05-06_001.txt", "", false},  // the log "cdm2.txt"
        {"cdm2011-05-06_001.log", "", false},
        {"cdm2011-05-06_001.txt.bak", "", false},
        {"cdm2011-05-06_01x.txt", "", false},
        {"cdm.txt", "", false},
        {"xcdm2011-05-06_001.txt", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isFileOfLog(c.name, "d:\\log\\cdm.txt", c.date), c.matches)
            << c.name << " " << c.date;
    // For a log without an extension, only names without one match.
    EXPECT_TRUE(isFileOfLog("cdm2011-05-06_001", "d:\\log\\cdm"));
    EXPECT_FALSE(isFileOfLog("cdm2011-05-06_001.txt", "d:\\log\\cdm"));
}

class FolderTest : public kova::testsupport::RootedTest {};

TEST_F(FolderTest, CreatesEveryMissingLevelOfADrivePath) {
    ASSERT_TRUE(ensureDirectoryOf("d:\\log\\atm\\today\\cdm.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(testing::host("d:\\log\\atm\\today")));
    // A second file in the folder just created succeeds too.
    EXPECT_TRUE(ensureDirectoryOf("d:\\log\\atm\\today\\other.txt"));
}

TEST_F(FolderTest, CreatesAnAbsolutePosixFolder) {
    const std::string path = (root() / "var" / "log" / "cdm.txt").string();
    ASSERT_TRUE(ensureDirectoryOf(path));
    EXPECT_TRUE(std::filesystem::is_directory(root() / "var" / "log"));
}

TEST_F(FolderTest, RefusesPathsWithoutAFolderOrRoot) {
    // A bare name has no folder and a relative path has no root; both are refused.
    EXPECT_FALSE(ensureDirectoryOf("errorfilename"));
    EXPECT_FALSE(ensureDirectoryOf("relative\\missing\\cdm.txt"));
}

TEST_F(FolderTest, FailsWhenAFileStandsInTheWay) {
    // A plain file where a folder level must go makes the creation fail.
    testing::writeFile(testing::host("d:\\blocked"), "x");
    EXPECT_FALSE(ensureDirectoryOf("d:\\blocked\\cdm.txt"));
}

}  // namespace
}  // namespace annalist
