// Error reports reach the system log at a bounded rate: the gate's bucket on a clock the test
// moves, and a flood of reports from a real process whose /dev/log is a socket of the test's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "LogFiles.h"
#include "kova/testsupport/TempRoot.h"
#include "linkhost/runtime/SyslogGate.h"

namespace linkhost {
namespace {

std::uint64_t g_now = 0;
std::uint64_t TestClock() {
    return g_now;
}

TEST(SyslogGate, ABurstPassesThenOneReportPerRefillAndTheHeldBackAreCounted) {
    g_now = 1'000'000;
    SyslogGate gate(TestClock);
    struct Step {
        std::uint64_t advanceMs;
        int reports;
        int passed;
        std::uint32_t heldBackAnnounced;  // by the first report that passes
    } steps[] = {
        {0, SyslogGate::kBurst, SyslogGate::kBurst, 0},  // the burst
        {0, 500, 0, 0},                                  // the flood is held back
        {SyslogGate::kRefillMs - 1, 5, 0, 0},            // not yet a whole refill
        {1, 3, 1, 505},                                  // one passes and tells of the others
        {3 * SyslogGate::kRefillMs, 4, 3, 2},            // three earned
        {3600 * 1000, 20, SyslogGate::kBurst, 1},        // a quiet hour refills to the burst only
    };
    for (const auto& step : steps) {
        g_now += step.advanceMs;
        int passed = 0;
        std::uint32_t announced = 0;
        for (int i = 0; i < step.reports; ++i) {
            const auto verdict = gate.Admit();
            if (verdict.pass && passed++ == 0) announced = verdict.heldBack;
            if (verdict.pass && passed > 1) {
                EXPECT_EQ(verdict.heldBack, 0u);
            }
        }
        EXPECT_EQ(passed, step.passed) << "after " << step.advanceMs << " ms";
        EXPECT_EQ(announced, step.heldBackAnnounced) << "after " << step.advanceMs << " ms";
    }
}

class SyslogFloodTest : public kova::testsupport::RootedTest {};

TEST_F(SyslogFloodTest, AFloodOfErrorReportsReachesTheSystemLogAtTheBurstOnly) {
    constexpr int kReports = 300;
    const auto log = root() / "comlog.txt";
    const auto keep = root() / "dev";
    std::filesystem::create_directory(keep);
    const std::string command =
        (kova::testsupport::buildBinDir() / "linkhost_report_flood").string() + " " + log.string() +
        " " + std::to_string(kReports) + " " + keep.string();
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<std::string> datagrams;
    char line[8192];
    while (std::fgets(line, sizeof line, out)) datagrams.emplace_back(line);
    const int status = ::pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace (needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(datagrams.size(), SyslogGate::kBurst);
    for (const auto& d : datagrams)
        EXPECT_NE(d.find("flood("), std::string::npos) << d;  // error reports, nothing else
    // The trace file has every one of them.
    const auto texts = testing::TextsOf(log);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                                return t.find("RecvData error - 1460") != std::string::npos;
                            }),
              kReports);
}

}  // namespace
}  // namespace linkhost
