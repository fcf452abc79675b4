// Writing profile files: the exact text each write leaves, what it keeps untouched, what it
// refuses, and how the file itself is replaced.
#include <sys/stat.h>

#include <vector>

#include "ProfileTest.h"
#include "kova/error.h"
#include "kova/testsupport/OtherUser.h"

namespace kova::profile::testing {
namespace {

using WriteTest = ProfileTest;

// One write and the whole file after it.
struct Step {
    const char* section;
    // Null deletes the whole section, and the value is then ignored.
    const char* key;
    // Null deletes the key.
    const char* value;
    const char* fileAfter;
};

// Each step works on the file left by the one before. Writing app1/KEY1 changes the value but
// keeps the stored case of both names, deleting an absent key changes nothing, a null key drops
// the section even when a value is given, and removing the last section leaves an empty file.
// lastError is 0 after every success.
TEST_F(WriteTest, BuildsAndShrinksAFileAsWindowsDoes) {
    const Step steps[] = {
        {"App1", "key1", "string1", "[App1]\r\nkey1=string1\r\n"},
        {"App1", "key2", "string2", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n"},
        {"App2", "key3", "", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n[App2]\r\nkey3=\r\n"},
        {"app1", "KEY1", "changed",
         "[App1]\r\nkey1=changed\r\nkey2=string2\r\n[App2]\r\nkey3=\r\n"},
        {"App1", "key2", nullptr, "[App1]\r\nkey1=changed\r\n[App2]\r\nkey3=\r\n"},
        {"App1", "key2", nullptr, "[App1]\r\nkey1=changed\r\n[App2]\r\nkey3=\r\n"},
        {"App2", "key3", nullptr, "[App1]\r\nkey1=changed\r\n[App2]\r\n"},
        {"APP1", nullptr, "ignored", "[App2]\r\n"},
        {"App2", nullptr, nullptr, ""},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(writeString(s.section, s.key, s.value, path()))
            << s.section << "/" << (s.key ? s.key : "(null)");
        EXPECT_EQ(kova::lastError(), 0u);
        EXPECT_EQ(readRaw(path()), s.fileAfter) << s.section << "/" << (s.key ? s.key : "(null)");
    }
}

// Values are trimmed on read, so the padded EMCycCount comes back as "7"; deleteSection matches
// the section name without regard to case.
TEST_F(WriteTest, ReadsBackEveryWrite) {
    ASSERT_TRUE(writeString("TIRECOUNT", "InitCount", "12", path()));
    ASSERT_TRUE(writeString("TIRECOUNT", "EMCycCount", "  7  ", path()));
    EXPECT_EQ(getInt("TIRECOUNT", "InitCount", 0, path()), 12);
    EXPECT_EQ(getString("TIRECOUNT", "EMCycCount", "", path()), "7");
    ASSERT_TRUE(writeString("TIRECOUNT", "InitCount", "13", path()));
    EXPECT_EQ(getInt("TIRECOUNT", "InitCount", 0, path()), 13);
    ASSERT_TRUE(deleteKey("TIRECOUNT", "InitCount", path()));
    EXPECT_EQ(getInt("TIRECOUNT", "InitCount", -1, path()), -1);
    ASSERT_TRUE(deleteSection("tirecount", path()));
    EXPECT_TRUE(getSectionNames(path()).empty());
}

// A rewritten line keeps its indentation but loses the spaces around '=' and everything after '='.
// A ';' inside a value and a line starting with '#' are ordinary text. A new key goes after the
// section's last non-blank line, and a new section is appended at the end with the file's LF line
// ends.
TEST_F(WriteTest, KeepsEveryLineItDoesNotConcern) {
    writeRaw(path(),
             "; settings of the tool\n"
             "[Main]\n"
             "  Key = old   ; not a comment, part of the value\n"
             "# not a comment either\n"
             "\n"
             "[Other]\n"
             "x=1\n");
    ASSERT_TRUE(writeString("main", "KEY", "new", path()));
    ASSERT_TRUE(writeString("Main", "Added", "yes", path()));
    ASSERT_TRUE(writeString("Third", "z", "3", path()));
    EXPECT_EQ(readRaw(path()),
              "; settings of the tool\n"
              "[Main]\n"
              "  Key=new\n"
              "# not a comment either\n"
              "Added=yes\n"
              "\n"
              "[Other]\n"
              "x=1\n"
              "[Third]\n"
              "z=3\n");
}

// A final line with no line end is replaced in place and still has none; appending after it first
// closes it with the file's CR LF.
TEST_F(WriteTest, LastLineWithoutLineEnd) {
    writeRaw(path(), "[A]\r\nk=1");
    ASSERT_TRUE(writeString("A", "k", "2", path()));
    EXPECT_EQ(readRaw(path()), "[A]\r\nk=2");
    ASSERT_TRUE(writeString("A", "j", "3", path()));
    EXPECT_EQ(readRaw(path()), "[A]\r\nk=2\r\nj=3\r\n");
}

// deleteKey removes every copy of the key, in any case, from the first matching section only, so
// the later [s] keeps k=5; deleteSection removes every section of that name in any case.
TEST_F(WriteTest, DeleteRemovesRepeatedKeysAndSections) {
    writeRaw(path(), "[S]\nk=1\nother=2\nK=3\n[T]\nk=4\n[s]\nk=5\n");
    ASSERT_TRUE(deleteKey("s", "k", path()));
    EXPECT_EQ(readRaw(path()), "[S]\nother=2\n[T]\nk=4\n[s]\nk=5\n");
    ASSERT_TRUE(deleteSection("S", path()));
    EXPECT_EQ(readRaw(path()), "[T]\nk=4\n");
}

// Deletes that find nothing, and a write of the value already stored, leave the file alone: no
// file is created when none exists, and an existing file keeps its inode, which a rewrite would
// change.
TEST_F(WriteTest, DeletingWhatIsMissingWritesNothing) {
    ASSERT_TRUE(deleteKey("S", "k", path()));
    ASSERT_TRUE(deleteSection("S", path()));
    EXPECT_FALSE(std::filesystem::exists(path()));

    writeRaw(path(), "[S]\nk=1\n");
    struct stat before {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);
    ASSERT_TRUE(deleteKey("S", "missing", path()));
    ASSERT_TRUE(deleteSection("Missing", path()));
    ASSERT_TRUE(writeString("S", "k", "1", path()));  // the same value again
    struct stat after {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(WriteTest, WriteSectionReplacesEntries) {
    writeRaw(path(),
             "[Log]\r\n"
             "; the log writer\r\n"
             "Level=3\r\n"
             "; about size\r\n"
             "Size=100\r\n"
             "\r\n"
             "[Next]\r\n"
             "a=1\r\n");
    // Entries are NUL-separated and end with an empty string. They replace the section's entries
    // and the comments among them; the comment before the first entry and the blank line that ends
    // the section are kept.
    ASSERT_TRUE(writeSection("log", "Level=5\0Path=d:\\log\0", path()));
    EXPECT_EQ(readRaw(path()),
              "[Log]\r\n"
              "; the log writer\r\n"
              "Level=5\r\n"
              "Path=d:\\log\r\n"
              "\r\n"
              "[Next]\r\n"
              "a=1\r\n");
    EXPECT_EQ(getSection("Log", path()), (std::vector<std::string>{"Level=5", "Path=d:\\log"}));

    // An empty list empties the section but keeps its header in the name list.
    ASSERT_TRUE(writeSection("Next", "", path()));
    EXPECT_EQ(getSectionNames(path()), (std::vector<std::string>{"Log", "Next"}));
    EXPECT_TRUE(getSection("Next", path()).empty());

    // replaceSection takes the entries as a vector and creates the section when it is missing.
    ASSERT_TRUE(replaceSection("New", {"x=1", "y=2"}, path()));
    EXPECT_EQ(getInt("New", "y", 0, path()), 2);

    // A null list deletes the section; the remaining sections keep their order.
    ASSERT_TRUE(writeSection("Log", nullptr, path()));
    EXPECT_EQ(getSectionNames(path()), (std::vector<std::string>{"Next", "New"}));
}

TEST_F(WriteTest, EmptySectionCreatedByAnEmptyList) {
    // On a missing file, an empty list still writes the header, using CR LF because there is no
    // file to take a line-end style from.
    ASSERT_TRUE(writeSection("Created", "", path()));
    EXPECT_EQ(readRaw(path()), "[Created]\r\n");
}

// Any name or value that would add a line, give a key that parses as a comment, a section header
// or a second '=' split, or be empty after trimming is refused with kInvalidParameter; a null
// section gives kFileNotFound. A refused writeSection, a null section in writeSection and an empty
// path also fail, and the file ends exactly as it began.
TEST_F(WriteTest, RefusesWhatWouldBreakTheFile) {
    writeRaw(path(), "[S]\r\nk=1\r\n");
    struct Bad {
        const char* section;
        const char* key;
        const char* value;
        ErrorCode error;
    } cases[] = {
        {nullptr, "k", "v", err::kFileNotFound},
        {"S", "a=b", "v", err::kInvalidParameter},
        {"S", "k", "two\r\nlines", err::kInvalidParameter},
        {"S", "k", "new\nline", err::kInvalidParameter},
        {"S\n[T]", "k", "v", err::kInvalidParameter},
        {"S", "k\n", "v", err::kInvalidParameter},
        {"S", "; comment", "v", err::kInvalidParameter},
        {"S", " [section]", "v", err::kInvalidParameter},
        {"S", "", "v", err::kInvalidParameter},
        {"S", "   ", "v", err::kInvalidParameter},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(writeString(c.section, c.key, c.value, path())) << (c.key ? c.key : "");
        EXPECT_EQ(kova::lastError(), c.error) << (c.key ? c.key : "");
    }
    EXPECT_FALSE(writeSection("S", "ok=1\0bad=\n\0", path()));
    EXPECT_FALSE(writeSection(nullptr, "a=1\0", path()));
    EXPECT_FALSE(writeString("S", "k", "v", ""));
    EXPECT_EQ(readRaw(path()), "[S]\r\nk=1\r\n");
}

TEST_F(WriteTest, MissingFolderIsError3) {
    // A missing folder is not created, and the error is kPathNotFound rather than the
    // file-not-found that reads report.
    EXPECT_FALSE(writeString("S", "k", "v", path("no/such/folder/f.ini")));
    EXPECT_EQ(kova::lastError(), err::kPathNotFound);
}

TEST_F(WriteTest, KeepsPermissionBitsAndLeavesNoTemporaryFiles) {
    writeRaw(path(), "[S]\nk=1\n");
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    // Five replacing writes keep mode 0640, and afterwards only test.ini remains in the folder.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writeString("S", "k", std::to_string(i).c_str(), path()));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"test.ini"});
}

// Writes as another user: the file's own permissions decide, not the folder's, and the file keeps
// its owner.
TEST_F(WriteTest, TheFilesOwnPermissionsDecideWhoMayWriteIt) {
    // Each case gets its own folder, so the folder modes of one case cannot affect another.
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to switch users";
    struct Case {
        const char* name;
        mode_t mode;
        mode_t folderMode;
        bool written;
    } cases[] = {
        {"read-only", 0444, 0777, false},
        {"writable file in a folder the writer cannot change", 0666, 0755, true},
        {"writable file in an open folder", 0666, 0777, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = root() / ("case" + std::to_string(n++));
        std::filesystem::create_directory(dir);
        const std::string file = (dir / "f.ini").string();
        writeRaw(file, "[S]\nk=1\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        testsupport::openPathForOthers(root(), dir);
        // The code run as the other user turns its outcome into an exit code: 0 on success, 5 when
        // the write failed with access denied, 1 for any other failure.
        EXPECT_EQ(testsupport::runAsNobody([&] {
                      if (writeString("S", "k", "2", file)) return 0;
                      return kova::lastError() == err::kAccessDenied ? 5 : 1;
                  }),
                  c.written ? 0 : 5);
        EXPECT_EQ(readRaw(file), c.written ? "[S]\nk=2\n" : "[S]\nk=1\n");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Whether or not the write succeeded, the file stays owned by uid 0 and keeps the mode the
        // case set.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    // A read-only file refuses root too, as the read-only attribute does.
    const std::string readOnly = (root() / "case0" / "f.ini").string();
    EXPECT_FALSE(writeString("S", "k", "3", readOnly));
    EXPECT_EQ(kova::lastError(), err::kAccessDenied);
}

TEST_F(WriteTest, WritesThroughASymbolicLink) {
    writeRaw(path("real.ini"), "[S]\nk=1\n");
    std::filesystem::create_symlink("real.ini", path("link.ini"));
    // The write goes to the link's target, and the link itself stays a symbolic link instead of
    // being replaced by a regular file.
    ASSERT_TRUE(writeString("S", "k", "2", path("link.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.ini")));
    EXPECT_EQ(readRaw(path("real.ini")), "[S]\nk=2\n");
    EXPECT_EQ(getInt("S", "k", 0, path("link.ini")), 2);
}

TEST_F(WriteTest, UnreadableTargetIsNotReplaced) {
    std::filesystem::create_directory(path("dir.ini"));
    // A directory at the path is reported as kAccessDenied and left in place.
    EXPECT_FALSE(writeString("S", "k", "v", path("dir.ini")));
    EXPECT_EQ(kova::lastError(), err::kAccessDenied);
    EXPECT_TRUE(std::filesystem::is_directory(path("dir.ini")));

    // A file far too big for a settings file is refused, not loaded.
    writeRaw(path(), "[S]\nk=1\n");
    // 17u << 20 is 17 MiB. Both the write and the read fail with kNotEnoughMemory, the read
    // returns the default, and the file keeps its size.
    std::filesystem::resize_file(path(), 17u << 20);
    EXPECT_FALSE(writeString("S", "k", "v", path()));
    EXPECT_EQ(kova::lastError(), err::kNotEnoughMemory);
    EXPECT_EQ(getString("S", "k", "dflt", path()), "dflt");
    EXPECT_EQ(kova::lastError(), err::kNotEnoughMemory);
    EXPECT_EQ(std::filesystem::file_size(path()), 17u << 20);
}

}  // namespace
}  // namespace kova::profile::testing
