// The server's crash reporter: a fault in the trace log's hex dump is caught, recorded in
// "except.txt" with a dump file, and the server goes on; an unhandled fault is reported beside
// the executable and ends the process with its signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/CrashReporter.h"
#include "linkhost/runtime/trace.h"

// The process environment, copied below for the helper.
extern char** environ;

namespace linkhost {
namespace {

using kova::testsupport::RootedTest;
using testing::ReadFile;

class CrashReporterTest : public RootedTest {
  protected:
    // The reporter writes except.txt and the dump file into the working directory, so the test
    // moves it to its root and restores it afterwards.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

TEST_F(CrashReporterTest, AFaultInTheHexDumpIsRecordedAndTheServerGoesOn) {
    InstallCrashReporter();
    const std::string log = (root() / "comlog.txt").string();
    // Level mask and size are both 0 here, and the open reports 1.
    ASSERT_EQ(TraceOpen(log.c_str(), 0, 0), 1);
    // The first page is never mapped: the dump's first read faults.
    const auto* invalid = reinterpret_cast<const void*>(std::uintptr_t{0x10});
    // Level 0 gives the SYSTEM word. The record's text is still logged although its dump faults,
    // and the next post shows the log keeps working.
    EXPECT_EQ(TraceData("send - 16\r\n", invalid, 16, 0), 1);
    EXPECT_EQ(TraceSystem("still alive\r\n"), 1);
    TraceClose();

    const std::string entry = ReadFile(root() / "except.txt");
    // The entry names the faulting source file and line, the exception code with its name, the
    // address read and the calling function.
    EXPECT_NE(entry.find("\r\nFileName: "), std::string::npos) << entry;
    EXPECT_NE(entry.find("Log.cpp\r\nLine: "), std::string::npos);
    EXPECT_NE(entry.find("ExceptionCode: C0000005(EXCEPTION_ACCESS_VIOLATION)\r\n"),
              std::string::npos);
    EXPECT_NE(entry.find("attempt to read from address 00000010\r\n"), std::string::npos);
    EXPECT_NE(entry.find("linkhost::TraceData"), std::string::npos);
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(root()))
        dumps += e.path().extension() == ".dmp";
    // Exactly one dump file results from the one fault.
    EXPECT_EQ(dumps, 1);
    const std::string file = ReadFile(log);
    EXPECT_NE(file.find("SYSTEM: send - 16\r\n"), std::string::npos);
    EXPECT_NE(file.find("SYSTEM: still alive\r\n"), std::string::npos);
}

TEST_F(CrashReporterTest, AnUnhandledFaultIsReportedBesideTheExecutable) {
    const auto program = kova::testsupport::buildBinDir() / "linkhost_crash_helper";
    const auto report = kova::testsupport::buildBinDir() / "linkhost_crash_helper.RPT";
    std::filesystem::remove(report);
    std::vector<std::string> env;
    // Inherited sanitizer options are dropped so that only the settings added below apply.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    // The sanitizers would take the fault themselves.
    env.emplace_back("ASAN_OPTIONS=handle_sigfpe=0:detect_leaks=0");
    env.emplace_back("TSAN_OPTIONS=handle_sigfpe=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The helper must end by the signal of its division by zero rather than by exiting.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
    const std::string text = ReadFile(report);
    std::filesystem::remove(report);
    // rfind with position 0 checks that the report begins with the separator line and the
    // exception code.
    EXPECT_EQ(text.rfind("//=====================================================\r\n"
                         "Exception code: C0000094 INT_DIVIDE_BY_ZERO\r\n",
                         0),
              0u)
        << text.substr(0, 300);
    // The report's stack trace names main with an offset.
    EXPECT_NE(text.find("main+"), std::string::npos);
}

}  // namespace
}  // namespace linkhost
