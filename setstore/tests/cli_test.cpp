// setstore-cli run as a process against real files and the registry: values printed as they
// are, result code names for the other commands, exit codes, commands chained with --.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "kova/registry.h"
#include "kova/testsupport/OtherUser.h"
#include "kova/text.h"
#include "support/Process.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

class CliTest : public SetstoreTest {
  protected:
    ProgramResult cli(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(binDir() / "setstore-cli").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv);
    }
};

TEST_F(CliTest, XmlSessionIsCommittedByTheClose) {
    const std::string xml = pathOf("c.xml");
    ProgramResult r = cli({"--xml", xml,      "--create", "set", "",       "k",    "v", "--",
                           "mksec", "",       "A",        "--",  "setint", "A",    "x", "-5",
                           "--",    "getint", "a",        "X",   "--",     "enum", ""});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "CFG_UPDATENEEDCOMMIT\nCFG_UPDATENEEDCOMMIT\nCFG_UPDATENEEDCOMMIT\n-5\nk=v\n[A]\n");
    EXPECT_NE(readFile(xml).find("<x>-5</x>"), std::string::npos);

    r = cli({"--xml", xml, "get", "A", "x", "--", "enum", "", "--recursive", "--", "getmany", "A",
             "x", "missing"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "-5\nk=v\n[A]\nx=-5\nx=-5\nmissing\n");
}

TEST_F(CliTest, IniSessionWithKeysAndSections) {
    const std::string ini = pathOf("c.ini");
    ProgramResult r = cli({"--ini", ini, "--create", "mkkey", "S", "b", "2", "--", "mkkey", "S",
                           "A", "--", "set", "T", "k", "1", "--", "commit"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "CFG_SUCCESS\nCFG_SUCCESS\nCFG_SUCCESS\nCFG_SUCCESS\n");
    r = cli({"--ini", ini, "enum", "", "--recursive", "--", "rmkey", "S", "b", "--", "enum", "S"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[S]\nA=\nb=2\n[T]\nk=1\nCFG_SUCCESS\nA=\n");
}

TEST_F(CliTest, RegistrySession) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Cli";
    ProgramResult r = cli({"--reg", key, "--create", "mksec", "", "Sub\\Deeper", "--", "setint",
                           "Sub", "n", "7", "--", "rmsec", "", "Sub"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "CFG_SUCCESS\nCFG_SUCCESS\nCFG_FAIL\n");
    r = cli({"--reg", key, "enum", "", "--recursive"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[Sub]\nn=7\n[Sub\\Deeper]\n");
}

TEST_F(CliTest, FailuresStopTheRunWithExitCodeOne) {
    const std::string xml = pathOf("f.xml");
    ProgramResult r =
        cli({"--xml", xml, "--create", "get", "", "missing", "--", "set", "", "k", "v"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    r = cli({"--xml", xml, "mksec", "Nope", "A", "--", "set", "", "k", "v"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "CFG_INVALIDSECTION\n");
    EXPECT_EQ(readFile(xml).find("<k>"), std::string::npos);
}

TEST_F(CliTest, OpeningAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode = 1;
    };
    const std::string folder = root().string();
    const std::string notAFolder = pathOf("plain.txt");
    writeFile(notAFolder, "text");
    const auto cannotOpen = [](const std::string& path, const std::string& why) {
        return "ERROR: cannot open " + path + ": " + why;
    };
    const auto badNumber = [](const std::string& n) {
        return "not a 32-bit integer (-2147483648 to 2147483647): " + n;
    };
    std::vector<Case> cases{
        Case{{}, "usage:"},
        Case{{"--xml", pathOf("x.xml")}, "usage:"},
        Case{{"get", "a", "b"}, "usage:"},
        Case{{"--xml", pathOf("x.xml"), "--ini", pathOf("y.ini"), "commit"}, "usage:"},
        // A file that is a folder, missing, or in a folder that cannot hold it is named with
        // the reason on an ERROR line, whichever source reads it.
        Case{{"--xml", pathOf("missing.xml"), "commit"},
             cannotOpen(pathOf("missing.xml"), "No such file or directory")},
        Case{{"--ini", pathOf("missing.ini"), "get", "S", "k"},
             cannotOpen(pathOf("missing.ini"), "No such file or directory")},
        Case{{"--ini", pathOf("no/such.ini"), "--create", "set", "S", "k", "v"},
             cannotOpen(pathOf("no/such.ini"), "No such file or directory")},
        Case{{"--xml", notAFolder + "/x.xml", "--create", "commit"},
             cannotOpen(notAFolder + "/x.xml", "Not a directory")},
        Case{{"--ini", folder, "get", "S", "k"}, cannotOpen(folder, "Is a directory")},
        Case{{"--ini", folder, "--create", "set", "S", "k", "v"},
             cannotOpen(folder, "Is a directory")},
        Case{{"--xml", folder, "enum", ""}, cannotOpen(folder, "Is a directory")},
        Case{{"--xml", folder, "--create", "commit"}, cannotOpen(folder, "Is a directory")},
        Case{{"--reg", "HKCU\\Software", "commit"}, "CFG_NODATASOURCE"},
        Case{{"--ini", pathOf("x.ini"), "--create", "frobnicate"}, "unknown command"},
        Case{{"--ini", pathOf("x.ini"), "--create", "get", "S"}, "wrong number"},
        Case{{"--ini", pathOf("x.ini"), "--create", "commit", "--"}, "usage:"},
        // Found before the source is opened: nothing runs, not even a missing file's error.
        Case{{"--xml", pathOf("missing.xml"), "get", "", "k", "--", "setint", "", "n", "-0x1"},
             badNumber("-0x1"),
             2},
    };
    // setint's N: anything but a whole decimal number within 32 bits is a usage error.
    for (const char* n :
         {"12x", "2147483648", "-2147483649", "4294967296", "-99999999999999999999", "0x10", ""})
        cases.push_back(
            Case{{"--ini", pathOf("x.ini"), "--create", "setint", "S", "k", n}, badNumber(n), 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramResult r = cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const ProgramResult help = cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("getmany"), std::string::npos);
}

// A usage error anywhere on the command line changes nothing: the commands before it do not run.
TEST_F(CliTest, AnOutOfRangeNumberRunsNoCommand) {
    const std::string xml = pathOf("n.xml");
    ProgramResult r =
        cli({"--xml", xml, "--create", "set", "", "k", "v", "--", "setint", "", "n", "2147483648"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(xml));

    // The ends of the range stay valid.
    r = cli({"--xml", xml,  "--create",    "setint", "",       "lo", "-2147483648", "--", "setint",
             "",      "hi", "+2147483647", "--",     "getint", "",   "lo",          "--", "getint",
             "",      "hi"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "CFG_UPDATENEEDCOMMIT\nCFG_UPDATENEEDCOMMIT\n-2147483648\n2147483647\n");
}

// A file the caller may not read is named as such for either kind of file, instead of opening
// an INI file that then answers every read as "not found".
TEST_F(CliTest, AFileTheCallerMayNotReadIsAnOpenError) {
    if (!kova::testsupport::canRunAsOtherUser()) GTEST_SKIP() << "needs root to switch users";
    for (const char* kind : {"--ini", "--xml"}) {
        const std::string file =
            pathOf(std::string("private") + (kind[2] == 'i' ? ".ini" : ".xml"));
        writeFile(file, kind[2] == 'i' ? "[S]\nk=v\n" : "<config><S><k>v</k></S></config>");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        kova::testsupport::openPathForOthers(root(), file);
        const std::string expected = "ERROR: cannot open " + file + ": Permission denied";
        const int rc = kova::testsupport::runAsNobody([&] {
            const ProgramResult r = cli({kind, file, "get", "S", "k"});
            if (r.exitCode == 1 && r.err.find(expected) != std::string::npos) return 0;
            std::fprintf(stderr, "exit %d: %s", r.exitCode, r.err.c_str());
            return 1;
        });
        EXPECT_EQ(rc, 0) << kind;
    }
}

// The recursive listing keeps a list of sections still to print instead of recursing: the
// deepest file the XML source opens lists completely; a deeper one gives an open error.
TEST_F(CliTest, RecursiveEnumerationOfDeeplyNestedFiles) {
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<a>";
        text += "<k>v</k>";
        for (int i = 0; i < depth; ++i) text += "</a>";
        return text;
    };
    const std::string xml = pathOf("deep.xml");
    writeFile(xml, nested(255));
    std::string expected;
    std::string section;
    for (int level = 2; level <= 255; ++level) {
        section += section.empty() ? "a" : "\\a";
        expected += "[" + section + "]\n";
    }
    expected += "k=v\n";
    ProgramResult r = cli({"--xml", xml, "enum", "", "--recursive"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    writeFile(xml, nested(20000));
    r = cli({"--xml", xml, "enum", "", "--recursive"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

// Arguments are text in the ANSI code page: bytes that are not valid in it are refused, not
// stored as U+FFFD; in code page 936 the same bytes are read as GBK.
TEST_F(CliTest, ArgumentsMustBeTextInTheAnsiCodePage) {
    const std::string xml = pathOf("t.xml");
    const std::string gbk = "\xc4\xe3\xba\xc3";  // 你好
    ProgramResult r = cli({"--xml", xml, "--create", "set", "", "k", gbk});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not valid text in the ANSI code page 65001"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(xml).find("<k>"), std::string::npos);
    r = cli({"--xml", xml, "mksec", "", "caf\xe9"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not valid text"), std::string::npos) << r.err;

    kova::registry::Key key;
    ASSERT_EQ(
        kova::registry::Key::create(kova::registry::kLocalMachine, kova::text::kCodePageKey, &key),
        0u);
    ASSERT_EQ(key.setString(kova::text::kCodePageValue, "936"), 0u);
    r = cli({"--xml", xml, "set", "", "k", gbk, "--", "get", "", "k"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "CFG_UPDATENEEDCOMMIT\n" + gbk + "\n");
    EXPECT_NE(readFile(xml).find("<k>你好</k>"), std::string::npos);
}

TEST_F(CliTest, AnUnregisteredLibraryIsNamed) {
    ASSERT_EQ(runProgram({(binDir() / "kova-regsvr").string(), "/u", "/s", libraryPath().string()})
                  .exitCode,
              0);
    const ProgramResult r = cli({"--ini", pathOf("x.ini"), "--create", "commit"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kova-regsvr"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace setstore::test
