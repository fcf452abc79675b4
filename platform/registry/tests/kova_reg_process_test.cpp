// The kova-reg program run as its own process, as scripts run it: exit status, standard output
// and standard error, and several editor processes writing at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "kova/registry.h"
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

}  // namespace
}  // namespace kova::registry
