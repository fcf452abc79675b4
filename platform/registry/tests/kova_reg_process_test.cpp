// The kova-reg program run as its own process, as scripts run it: exit status, standard output
// and standard error, and several editor processes writing at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "kova/registry.h"
#include "kova/testsupport/OtherUser.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

using testing::RunResult;

class KovaRegProcessTest : public kova::testsupport::RootedTest {
  protected:
    static std::filesystem::path program() { return kova::testsupport::buildBinDir() / "kova-reg"; }
    RunResult reg(const std::vector<std::string>& args) {
        return testing::runProgram(program(), args, root());
    }
};

TEST_F(KovaRegProcessTest, ReportsSuccessOnStandardOutputAndErrorsOnStandardErrorWithStatus1) {
    RunResult r =
        reg({"add", "HKCU\\Software\\Proc", "/v", "Count", "/t", "REG_DWORD", "/d", "10"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
    EXPECT_EQ(r.err, "");

    r = reg({"query", "HKEY_CURRENT_USER\\software\\proc"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "\nHKEY_CURRENT_USER\\software\\proc\n"
              "    Count    REG_DWORD    0xa\n\n");

    r = reg({"query", "HKQQ\\Software"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Invalid key name.\n");

    // Standard input is no terminal here: overwriting without /f is refused, not waited for.
    r = reg({"add", "HKCU\\Software\\Proc", "/v", "Count", "/d", "x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Value Count exists; use /f to overwrite it.\n");

    r = reg({"add", "HKCU\\Software\\Proc", "/v"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "ERROR: Invalid syntax: /v needs a value.\nType \"kova-reg --help\" for usage.\n");

    // A folder given as the file to import, a number that would wrap around.
    r = reg({"import", root().string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Cannot open \"" + root().string() + "\": Is a directory.\n");
    r = reg({"add", "HKCU\\Software\\Proc", "/v", "N", "/t", "REG_DWORD", "/d", "-5", "/f"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("ERROR: Invalid value for REG_DWORD", 0), 0u) << r.err;

    r = reg({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("kova-reg query"), std::string::npos);
}

TEST_F(KovaRegProcessTest, EditorsWritingAtOnceLoseNothing) {
    constexpr int kEach = 8;
    std::vector<pid_t> pids;
    // Two streams of editor processes, started together so that their writes overlap.
    for (int i = 0; i < kEach; ++i)
        for (const char* tag : {"a", "b"})
            pids.push_back(testing::startProgram(
                program(), {"add", "HKLM\\Software\\Both", "/v", tag + std::to_string(i), "/t",
                            "REG_DWORD", "/d", std::to_string(i), "/f"}));
    for (pid_t pid : pids) EXPECT_EQ(testing::waitChild(pid), 0);
    Key k;
    KeyInfo info;
    ASSERT_EQ(Key::open(kLocalMachine, "Software\\Both", &k), 0u);
    ASSERT_EQ(k.queryInfo(&info), 0u);
    EXPECT_EQ(info.values, 2u * kEach);
}

// A recursive query sees one state of the tree, while another process keeps deleting and making
// again subkeys (with values and subkeys of their own) below the key it walks.
TEST_F(KovaRegProcessTest, RecursiveQuerySurvivesSubkeysDeletedMeanwhile) {
    Key base;
    ASSERT_EQ(Key::create(kLocalMachine, "Software\\Walked", &base), 0u);
    ASSERT_EQ(base.setDword("Stays", 1), 0u);
    const pid_t churn = testing::forkChild([] {
        Key parent;
        if (Key::open(kLocalMachine, "Software\\Walked", &parent) != 0) return 1;
        // Runs until the test ends it.
        for (;;) {
            for (int k = 0; k < 4; ++k) {
                Key sub;
                if (Key::create(parent, "Churn\\K" + std::to_string(k) + "\\Deep", &sub) != 0)
                    return 2;
                for (int v = 0; v < 16; ++v) sub.setDword("v" + std::to_string(v), v);
            }
            if (deleteTree(parent, "Churn") != 0) return 3;
        }
    });
    int failures = 0;
    std::string lastError;
    for (int round = 0; round < 25; ++round) {
        const RunResult r = reg({"query", "HKLM\\Software\\Walked", "/s"});
        if (r.exitCode != 0) {
            ++failures;
            lastError = r.err;
        } else {
            EXPECT_NE(r.out.find("Stays    REG_DWORD    0x1"), std::string::npos);
        }
    }
    ::kill(churn, SIGKILL);
    testing::waitChild(churn);
    EXPECT_EQ(failures, 0) << lastError;
}

// Reading needs no right to write: a reader of another user after the last writer removed the
// WAL's files, and any reader on a read-only mount of the root.
class RegistryReaderTest : public kova::testsupport::RootedTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user or mount";
        ASSERT_EQ(testing::waitChild(testing::forkChild([] {
                      Key k;
                      if (Key::create(kLocalMachine, "Software\\Shared", &k) != 0) return 1;
                      return k.setDword("Level", 7) == 0 ? 0 : 2;
                  })),
                  0);
        // The writer is gone; the last connection to close checkpoints the database and removes
        // the WAL's files, as after a restored backup.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root() / "registry.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
        ASSERT_FALSE(std::filesystem::exists(root() / "registry.db-wal"));
        ASSERT_FALSE(std::filesystem::exists(root() / "registry.db-shm"));
        std::filesystem::permissions(root(), std::filesystem::perms(0755));
        std::filesystem::permissions(root() / "registry.db", std::filesystem::perms(0644));
    }

    // In the child: 0 when the value reads back, else the registry's error.
    static int readLevel() {
        Key k;
        std::uint32_t level = 0;
        ErrorCode rc = Key::open(kLocalMachine, "Software\\Shared", &k, KEY_READ);
        if (rc == 0) rc = k.getDword("Level", &level);
        if (rc == 0 && level != 7) rc = 1;
        if (rc != 0) std::fprintf(stderr, "registry read failed: %u\n", rc);
        return rc == 0 ? 0 : 1;
    }
};

constexpr int kSkipped = 77;

TEST_F(RegistryReaderTest, AnotherUserReadsWithoutTheWalFiles) {
    if (!kova::testsupport::canRunAsOtherUser()) GTEST_SKIP() << "cannot switch to another user";
    EXPECT_EQ(kova::testsupport::runAsNobody(readLevel), 0);
    EXPECT_FALSE(std::filesystem::exists(root() / "registry.db-shm"));
}

TEST_F(RegistryReaderTest, ReadsOnAReadOnlyMount) {
    const std::string dir = root().string();
    const int rc = testing::waitChild(testing::forkChild([dir] {
        // A mount namespace of the child's own, so nothing outlives it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return kSkipped;
        return readLevel();
    }));
    if (rc == kSkipped) GTEST_SKIP() << "cannot mount here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace kova::registry
