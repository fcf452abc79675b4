// Replacing a file's contents: who may write it afterwards, owner, group and mode kept, the
// in-place fallback, links. The permission cases run for real in a child process that drops to
// the user "nobody" (skipped unless the tests run as root).
#include "kova/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "kova/testsupport/OtherUser.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::fs {
namespace {

using testsupport::kNobodyGid;
using testsupport::kNobodyUid;

constexpr char kOld[] = "old contents\n";
constexpr char kNew[] = "new";

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct stat statOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

class ReplaceFileTest : public testsupport::RootedTest {
  protected:
    // A file with the given owner and mode in a folder of its own with the given mode.
    std::filesystem::path makeFile(const char* name, uid_t owner, gid_t group, mode_t mode,
                                   mode_t folderMode) {
        const auto dir = root() / name;
        std::filesystem::create_directory(dir);
        const auto file = dir / "settings.ini";
        std::ofstream(file) << kOld;
        EXPECT_EQ(::chown(file.c_str(), owner, group), 0);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        EXPECT_EQ(::chmod(dir.c_str(), folderMode), 0);
        testsupport::openPathForOthers(root(), dir);
        return file;
    }
};

struct PermissionCase {
    const char* name;
    bool asNobody;  // the writer; else this process (root)
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t folderMode;
    int error;      // what the replace returns
    bool sameFile;  // written in place (the inode stays)
};

TEST_F(ReplaceFileTest, KeepsWhoMayWriteTheFile) {
    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to switch users";
    const PermissionCase cases[] = {
        {"read-only file of root, open folder", true, 0, 0, 0444, 0777, EACCES, true},
        {"root's file the writer may only read, open folder", true, 0, 0, 0644, 0777, EACCES, true},
        {"file writable by all, closed folder", true, 0, 0, 0666, 0755, 0, true},
        {"root's file writable by all, open folder", true, 0, 0, 0666, 0777, 0, true},
        {"the writer's own file, open folder", true, kNobodyUid, kNobodyGid, 0640, 0777, 0, false},
        {"read-only file, root writing", false, 0, 0, 0444, 0755, EACCES, true},
        {"another user's file, root writing", false, kNobodyUid, kNobodyGid, 0604, 0755, 0, false},
    };
    int n = 0;
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = makeFile(("case" + std::to_string(n++)).c_str(), c.owner, c.group, c.mode,
                                   c.folderMode);
        const struct stat before = statOf(file);
        const auto replace = [&file] { return replaceFileContents(file, kNew); };
        EXPECT_EQ(c.asNobody ? testsupport::runAsNobody(replace) : replace(), c.error);

        EXPECT_EQ(readFile(file), c.error == 0 ? kNew : kOld);
        const struct stat after = statOf(file);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST_F(ReplaceFileTest, CreatesAMissingFileOnlyWhereTheFolderIsWritable) {
    const auto file = root() / "new.ini";
    ASSERT_EQ(replaceFileContents(file, kNew), 0);
    EXPECT_EQ(readFile(file), kNew);

    if (!testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to switch users";
    const auto closed = root() / "closed";
    std::filesystem::create_directory(closed);
    testsupport::openPathForOthers(root(), closed);
    EXPECT_EQ(testsupport::runAsNobody([&] { return replaceFileContents(closed / "x.ini", kNew); }),
              EACCES);
    EXPECT_FALSE(std::filesystem::exists(closed / "x.ini"));
}

TEST_F(ReplaceFileTest, WritesThroughSymbolicAndHardLinks) {
    const auto file = root() / "real.ini";
    std::ofstream(file) << kOld;
    std::filesystem::create_symlink(file, root() / "link.ini");
    std::filesystem::create_hard_link(file, root() / "other-name.ini");
    const struct stat before = statOf(file);

    UniqueFd written;
    ASSERT_EQ(replaceFileContents(root() / "link.ini", kNew, {}, &written), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(root() / "link.ini"));
    // Both names of the hard-linked file see the new contents: it was written in place.
    EXPECT_EQ(readFile(root() / "other-name.ini"), kNew);
    EXPECT_EQ(statOf(file).st_ino, before.st_ino);
    struct stat pinned {};
    ASSERT_EQ(::fstat(written.get(), &pinned), 0);
    EXPECT_EQ(pinned.st_ino, before.st_ino);
}

TEST_F(ReplaceFileTest, AFailedWriterLeavesTheOldFile) {
    const auto file = root() / "keep.ini";
    std::ofstream(file) << kOld;
    const auto failing = [](int fd) {
        writeAll(fd, "half");
        return ENOSPC;
    };
    EXPECT_EQ(replaceFileContents(file, failing), ENOSPC);
    EXPECT_EQ(readFile(file), kOld);
    // Also where the file is written in place (it has a second name).
    std::filesystem::create_hard_link(file, root() / "second-name.ini");
    EXPECT_EQ(replaceFileContents(file, failing), ENOSPC);
    EXPECT_EQ(readFile(file), kOld);
    std::filesystem::remove(root() / "second-name.ini");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root()),
                            std::filesystem::directory_iterator()),
              1);
    // A folder is not a file to replace.
    EXPECT_NE(replaceFileContents(root(), kNew), 0);
}

}  // namespace
}  // namespace kova::fs
