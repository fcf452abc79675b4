// The tools' argument helpers: a table of numbers, accepted or refused, and files that are
// missing, folders, unreadable or fine.
#include "kova/arguments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kova/testsupport/TempRoot.h"

namespace kova::args {
namespace {

// Each row holds the text, the inclusive bounds, whether a 0x prefix is allowed, and the expected
// result, with nullopt meaning refused. The rows pin down that at most one leading + or - is
// taken, that spaces, exponents and trailing letters are refused, that values beyond int64 are
// refused, and that "010" reads as decimal 10 even when hex is allowed.
TEST(ParseInteger, AcceptsWholeNumbersInRangeOnly) {
    // 4294967295, the largest unsigned 32-bit value, so the rows can check that bound and the
    // value one past it.
    constexpr std::int64_t kU32 = 0xFFFFFFFFll;
    const struct Case {
        const char* text;
        std::int64_t min, max;
        bool hex;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0, kU32, false, 0},
        {"42", 0, kU32, false, 42},
        {"+42", 0, kU32, false, 42},
        {"4294967295", 0, kU32, false, kU32},
        {"4294967296", 0, kU32, false, std::nullopt},
        {"-5", 0, kU32, false, std::nullopt},
        {"-1", 1, 255, false, std::nullopt},
        {"-0", 0, 10, false, 0},
        {"-5", -10, 10, false, -5},
        {"-11", -10, 10, false, std::nullopt},
        {"0", 1, 255, false, std::nullopt},
        {"256", 1, 255, false, std::nullopt},
        {"", 0, 10, false, std::nullopt},
        {"-", -10, 10, false, std::nullopt},
        {"+", 0, 10, false, std::nullopt},
        {"--5", -10, 10, false, std::nullopt},
        {"+-5", -10, 10, false, std::nullopt},
        {" 5", 0, 10, false, std::nullopt},
        {"5 ", 0, 10, false, std::nullopt},
        {"5x", 0, 10, false, std::nullopt},
        {"1e3", 0, 10000, false, std::nullopt},
        {"99999999999999999999999", 0, INT64_MAX, false, std::nullopt},
        {"9223372036854775807", 0, INT64_MAX, false, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, 0, false, INT64_MIN},
        {"0x1F", 0, 255, true, 31},
        {"0X1f", 0, 255, true, 31},
        {"0x1F", 0, 255, false, std::nullopt},
        {"0x", 0, 255, true, std::nullopt},
        {"0x100", 0, 255, true, std::nullopt},
        {"-0x1", -10, 10, true, -1},
        {"0x-1", -10, 10, true, std::nullopt},
        {"010", 0, 255, true, 10},
    };
    // The streamed text names the failing row; without it a failure in this loop would show only
    // the loop's line.
    for (const Case& c : cases)
        EXPECT_EQ(parseInteger(c.text, c.min, c.max, c.hex), c.value)
            << '"' << c.text << "\" in [" << c.min << ", " << c.max << "]";
}

// root() serves as a directory the test can create files in; the tests build every path under it.
class FileProblems : public testsupport::RootedTest {};

// The first part covers the fine cases: writeProblem returns an empty string both for an existing
// file and for a name that does not exist yet in an existing directory.
TEST_F(FileProblems, SayWhatIsWrongWithAFile) {
    const auto file = root() / "file.txt";
    std::ofstream(file) << "content";
    std::string content, problem;
    EXPECT_TRUE(readFile(file, &content, &problem));
    EXPECT_EQ(content, "content");
    EXPECT_EQ(writeProblem(file), "");
    EXPECT_EQ(writeProblem(root() / "new.txt"), "");

    // On failure readFile returns false and fills problem with the system's message; the same
    // wording comes back from readProblem and writeProblem below.
    EXPECT_FALSE(readFile(root(), &content, &problem));
    EXPECT_EQ(problem, "Is a directory");
    EXPECT_EQ(readProblem(root() / "missing"), "No such file or directory");
    EXPECT_EQ(writeProblem(root()), "Is a directory");
    EXPECT_EQ(writeProblem(root() / "no" / "such" / "x"), "No such file or directory");
    // A path that continues below a regular file gets "Not a directory" rather than "No such file
    // or directory".
    EXPECT_EQ(writeProblem(file / "x"), "Not a directory");
    if (::geteuid() != 0) {  // root reads and writes whatever the mode
        ::chmod(file.c_str(), 0);
        EXPECT_EQ(readProblem(file), "Permission denied");
        EXPECT_EQ(writeProblem(file), "Permission denied");
    }
}

}  // namespace
}  // namespace kova::args
