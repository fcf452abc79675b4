// The folder of the server's trace and crash report: the configured one when it can be used
// (created when missing), beside the executable with a reason otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kova/testsupport/OtherUser.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/server/TraceFolder.h"

namespace linkhost {
namespace {

namespace stdfs = std::filesystem;

// Each test works under root(); Beside() is the folder passed as the executable's location, the
// fallback that every rejected configuration must land in.
class TraceFolderTest : public kova::testsupport::RootedTest {
  protected:
    stdfs::path Beside() const { return root() / "bin"; }
};

TEST_F(TraceFolderTest, ConfiguredFolderOrBesideTheExecutableWithAReason) {
    // A plain file named "taken" makes a path that cannot become a folder, either in its place or
    // with a folder below it; the last two cases rely on it.
    std::ofstream(root() / "taken") << "a file where the folder should be";
    struct Case {
        const char* name;
        std::string configured;
        bool used;              // the configured folder is chosen
        const char* complaint;  // part of the reason when it is not
    };
    // The "missing folders are created" case creates two levels at once, log and kova; the check
    // after the loop confirms that they exist.
    const Case cases[] = {
        {"not set", "", false, nullptr},
        {"relative path", "traces/linkhost", false, "is a relative path"},
        {"missing folders are created", (root() / "log" / "kova").string(), true, nullptr},
        {"an existing folder", root().string(), true, nullptr},
        {"a file in its place", (root() / "taken").string(), false, "cannot be created"},
        {"below a file", (root() / "taken" / "below").string(), false, "cannot be created"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceFolderChoice choice = ChooseTraceFolder(c.configured, Beside());
        // When the configured folder is used, the chosen path must equal the configured text
        // exactly; otherwise it must be Beside().
        EXPECT_EQ(choice.folder, c.used ? stdfs::path(c.configured) : Beside());
        if (c.complaint == nullptr) {
            EXPECT_EQ(choice.problem, "");
        } else {
            // The reason must quote the configured value followed by the complaint, name the
            // fallback folder, and fit on one line.
            EXPECT_NE(choice.problem.find("TraceFolder \"" + c.configured + "\" " + c.complaint),
                      std::string::npos)
                << choice.problem;
            EXPECT_NE(choice.problem.find("beside the executable in " + Beside().string()),
                      std::string::npos)
                << choice.problem;
            EXPECT_EQ(choice.problem.find('\n'), std::string::npos) << "one line";
        }
    }
    EXPECT_TRUE(stdfs::is_directory(root() / "log" / "kova"));
}

TEST_F(TraceFolderTest, CreatedFolderFollowsTheUmask) {
    // A umask of 027 clears group write and all bits for others, so a folder created with mode
    // 0777 ends up 0750; the old umask is restored before any assertion can end the test.
    const mode_t old = ::umask(027);
    const TraceFolderChoice choice = ChooseTraceFolder((root() / "made").string(), Beside());
    ::umask(old);
    ASSERT_EQ(choice.problem, "");
    struct stat st {};
    ASSERT_EQ(::stat((root() / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Root may write anywhere: the case needs a user the folder's permissions stop.
TEST_F(TraceFolderTest, FolderTheUserMayNotWriteFallsBack) {
    if (!kova::testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to become nobody";
    const stdfs::path folder = root() / "rootonly";
    stdfs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    kova::testsupport::openPathForOthers(root(), folder);
    // The lambda reports through its return value: 1 when the folder is not the fallback, 2 when
    // the reason lacks the permission error, 0 when both hold; the check is made in the calling
    // process.
    const int result = kova::testsupport::runAsNobody([&] {
        const TraceFolderChoice choice = ChooseTraceFolder(folder.string(), Beside());
        if (choice.folder != Beside()) return 1;
        return choice.problem.find("is not writable: Permission denied") == std::string::npos ? 2
                                                                                              : 0;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace linkhost
