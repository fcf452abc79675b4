// `tailscope --print FILE` as a program: the rows as tab-separated lines, exit 1 with language
// text 19 for a file without record lines, exit 2 with text 17 for an unreadable one; no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TailscopeTesting.h"

namespace tailscope {
namespace {

using testing::logLine;
using testing::Program;
using testing::writeFile;

// Fixture for running the real program with `--print`; each test gets its own root directory from
// RootedTest.
class PrintModeTest : public kova::testsupport::RootedTest {
  protected:
    // TAILSCOPE_DIR points the program at this test's root, and both display variables are removed
    // so the run has no graphical session to use; the final 1 replaces any value already set.
    void SetUp() override {
        ::setenv("TAILSCOPE_DIR", root().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    // Only TAILSCOPE_DIR is removed again, so later tests in the same process do not inherit this
    // root.
    void TearDown() override { ::unsetenv("TAILSCOPE_DIR"); }
};

TEST_F(PrintModeTest, ExitCodesAndRows) {
    std::filesystem::create_directories(root() / "Language" / "TAILSCOPE");
    // Config.ini names language 1033, and the expected error texts below are the English ones.
    writeFile(root() / "Language" / "TAILSCOPE" / "Config.ini", "[Main]\r\nLanguage=1033\r\n");
    // The record at 10:20:31 has an empty message followed by a dump line, and the expected output
    // has no row for it. The device "my dev" prints as device "my", level "dev" and message "INFO
    // shifted".
    writeFile(root() / "log.txt", logLine("cdm", "ERROR", "card jammed") +
                                      "2011-05-06  10:20:31  cdm  INFO     \r\n"
                                      "00000000h:  41                                              "
                                      "      A               \r\n" +
                                      logLine("my dev", "INFO", "shifted", "10:20:32"));
    writeFile(
        root() / "dump.txt",
        "00000000h:  41                                                    A               \r\n");
    // Each case names a file under root, the exit code it must give, and its exact standard output
    // and standard error.
    const struct {
        const char* file;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {"log.txt", 0,
         "1\t2011-05-06\t10:20:30\tcdm\tERROR\tcard jammed\n"
         "2\t2011-05-06\t10:20:32\tmy\tdev\tINFO     shifted\n",
         ""},
        {"dump.txt", 1, "", "No information in log file format!\n"},
        {"missing.txt", 2, "",
         "Cannot open the file " + (root() / "missing.txt").string() + " for reading!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each run receives the full path, so the unreadable case names the same path back in its
        // error text.
        Program p("tailscope", {"--print", (root() / c.file).string()}, root());
        EXPECT_EQ(p.finish(), c.code);
        EXPECT_EQ(p.out(), c.out);
        EXPECT_EQ(p.err(), c.err);
    }
}

}  // namespace
}  // namespace tailscope
