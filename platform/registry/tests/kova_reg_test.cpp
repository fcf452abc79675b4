// The editor's verbs on a real registry, run in this process through the program's own entry
// (kova_reg_process_test runs the program itself): query's layout, add, delete, confirmations,
// export and import round trips, .reg files written by hand, and bad input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Commands.h"
#include "kova/registry.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::registry {
namespace {

using testing::RunResult;

// Runs the editor in this process through regtool::runMain, with string streams standing in for
// standard output and error.
class KovaRegTest : public kova::testsupport::RootedTest {
  protected:
    RunResult reg(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        // The Io is built on each call from the current confirm_, so a test that assigns confirm_
        // before calling reg changes what later calls see.
        regtool::Io io{out, err, confirm_};
        RunResult r;
        r.exitCode = regtool::runMain(args, io);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Runs and expects success.
    std::string ok(const std::vector<std::string>& args) {
        // args must not be empty, because args[0] is printed when the exit code is not 0.
        const RunResult r = reg(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    // Every file the tests read or write lies inside the test root.
    std::string file(const std::string& name) { return (root() / name).string(); }
    void writeFile(const std::string& name, const std::string& text) {
        // Binary mode writes \r\n line endings and UTF-16 bytes exactly as given.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string readFile(const std::string& name) {
        // Read in binary mode, so an export can be compared byte for byte.
        std::ifstream f(file(name), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Nobody to ask, as for a script: operations that need a confirmation fail without /f.
    regtool::Confirm confirm_;
};

// The exact line every successful command prints on standard output.
constexpr const char* kDone = "The operation completed successfully.\n";

TEST_F(KovaRegTest, QueryPrintsTheKeyItsValuesAndItsSubkeysInRegLayout) {
    const std::string key = "HKLM\\Software\\Kova\\Demo";
    // Without /t the value is stored as REG_SZ, as the query below shows.
    EXPECT_EQ(ok({"add", key, "/v", "Port", "/d", "COM3"}), kDone);
    // Hex input is accepted: 0x1F4 is 500, printed back in lower case as 0x1f4 and read as 500 at
    // the end.
    ok({"add", key, "/v", "Timeout", "/t", "REG_DWORD", "/d", "0x1F4"});
    // The type name is matched without regard to case, and the bytes are printed back in upper
    // case as 00FF10.
    ok({"add", key, "/v", "Mask", "/t", "reg_binary", "/d", "00ff10"});
    // In the data, the two characters backslash and 0 separate the strings a and b of the
    // multi-string, and query prints them the same way.
    ok({"add", key, "/v", "Paths", "/t", "REG_MULTI_SZ", "/d", "a\\0b"});
    ok({"add", key, "/v", "Home", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\x"});
    // /ve sets the unnamed value, which query shows as (Default).
    ok({"add", key, "/ve", "/d", "main"});
    // Given only a key path, add creates the key with no values; the lower-case path reaches the
    // existing Demo.
    ok({"add", "hklm\\software\\kova\\demo\\Sub2"});
    ok({"add", "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub1", "/v", "N", "/t", "REG_DWORD", "/d",
        "10"});

    // Layout: a blank line, the full hive name, values indented by four spaces in creation order,
    // a blank line, then the subkeys sorted (Sub1 before Sub2, although Sub2 was made first).
    EXPECT_EQ(ok({"query", key}),
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\n"
              "    Port    REG_SZ    COM3\n"
              "    Timeout    REG_DWORD    0x1f4\n"
              "    Mask    REG_BINARY    00FF10\n"
              "    Paths    REG_MULTI_SZ    a\\0b\n"
              "    Home    REG_EXPAND_SZ    %HOME%\\x\n"
              "    (Default)    REG_SZ    main\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub1\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub2\n");
    // With /v the name is printed as typed on the command line ("timeout"), not as stored.
    EXPECT_EQ(ok({"query", key, "/v", "timeout"}),
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\n"
              "    timeout    REG_DWORD    0x1f4\n"
              "\n");
    // With /s each key gets its header, its values and a blank line, so Kova, which has no values,
    // shows a header followed directly by a blank line.
    EXPECT_EQ(ok({"query", "HKLM\\Software\\Kova", "/s"}),
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\n"
              "    Port    REG_SZ    COM3\n"
              "    Timeout    REG_DWORD    0x1f4\n"
              "    Mask    REG_BINARY    00FF10\n"
              "    Paths    REG_MULTI_SZ    a\\0b\n"
              "    Home    REG_EXPAND_SZ    %HOME%\\x\n"
              "    (Default)    REG_SZ    main\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub1\n"
              "    N    REG_DWORD    0xa\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub2\n"
              "\n");
    // /v together with /s lists only the keys that hold a value named N.
    EXPECT_EQ(ok({"query", "HKLM\\Software", "/v", "N", "/s"}),
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Kova\\Demo\\Sub1\n"
              "    N    REG_DWORD    0xa\n"
              "\n");

    // What the editor wrote is what programs read through the registry.
    Key k;
    // The upper-case path reaches the key written through the editor, whose hex input reads back
    // as 500.
    ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\KOVA\\DEMO", &k), 0u);
    std::uint32_t timeout = 0;
    EXPECT_EQ(k.getDword("Timeout", &timeout), 0u);
    EXPECT_EQ(timeout, 500u);
}

TEST_F(KovaRegTest, AddRefusesToOverwriteWithoutForceAndDeleteNeedsForce) {
    const std::string key = "HKCU\\Software\\Kova";
    ok({"add", key, "/v", "v", "/d", "one"});
    RunResult r = reg({"add", key, "/v", "v", "/d", "two"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: Value v exists; use /f to overwrite it.\n");
    ok({"add", key, "/v", "v", "/d", "two", "/f"});
    EXPECT_NE(ok({"query", key, "/v", "v"}).find("REG_SZ    two"), std::string::npos);

    // Deleting a value without /f fails here because confirm_ gives no answer.
    r = reg({"delete", key, "/v", "v"});
    EXPECT_EQ(r.exitCode, 1);
    ok({"delete", key, "/v", "v", "/f"});
    EXPECT_EQ(reg({"query", key, "/v", "v"}).exitCode, 1);

    ok({"add", key, "/v", "a", "/d", "1"});
    ok({"add", key, "/ve", "/d", "d"});
    ok({"add", key + "\\Sub", "/v", "keep", "/d", "1"});
    // /va removes every value of the key, the default included, but leaves Sub and its value.
    ok({"delete", key, "/va", "/f"});
    EXPECT_EQ(ok({"query", key}),
              "\nHKEY_CURRENT_USER\\Software\\Kova\n\n"
              "HKEY_CURRENT_USER\\Software\\Kova\\Sub\n");
    // With /f, delete removes the key even though it still has the subkey Sub.
    ok({"delete", key, "/f"});
    r = reg({"query", key});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: The system was unable to find the specified registry key or value.\n");
}

TEST_F(KovaRegTest, ExportWritesRegTextThatImportRestoresExactly) {
    const std::string key = "HKLM\\SOFTWARE\\Kova\\Marlin";
    // The quotes and backslashes in this value must come out escaped in the export.
    ok({"add", key, "/v", "Quote", "/d", "say \"hi\" C:\\dir\\"});
    // 4294967295 is the largest DWORD and exports as dword:ffffffff.
    ok({"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "4294967295"});
    // 80 hex digits make 40 bytes of 0xaa, more than one line holds, so the export wraps the list
    // with a continuation.
    ok({"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", std::string(80, 'a')});
    // REG_EXPAND_SZ is exported as hex(2) in UTF-16LE: 25,00 is '%', then 'S' and 'y'.
    ok({"add", key, "/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%"});
    ok({"add", key, "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "x\xE4\xB8\xADy\\0z"});
    ok({"add", key, "/ve", "/d", "dflt"});
    ok({"add", key + "\\Linkhost\\Options", "/v", "CommTrace", "/t", "REG_DWORD", "/d", "1"});
    // Values that a quoted string cannot carry travel as hex(1) and still come back exactly.
    {
        Key k;
        ASSERT_EQ(Key::open(kLocalMachine, "SOFTWARE\\Kova\\Marlin", &k), 0u);
        // A REG_SZ of 5 bytes holding a newline, a 0xFF byte and a terminating zero cannot travel
        // as a quoted string, so it must export as hex(1).
        ASSERT_EQ(k.setValue("Lines", REG_SZ, "a\nb\xFF\0", 5), 0u);
        // Type 11 has no name of its own here and is written as hex(b), 11 in hexadecimal.
        ASSERT_EQ(k.setValue("Raw", 11, "\x01\x02", 2), 0u);
    }
    ok({"export", key, file("a.reg")});
    const std::string text = readFile("a.reg");
    // rfind with position 0 checks that the text starts with the header, the key line and the
    // first values in creation order.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\Marlin]\n"
                         "\"Quote\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"\n"
                         "\"Count\"=dword:ffffffff\n"
                         "\"Blob\"=hex:aa,aa,",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\"Exp\"=hex(2):25,00,53,00,79,00"), std::string::npos) << text;
    EXPECT_NE(text.find(",\\\n  aa,"), std::string::npos) << "long lists continue" << text;
    EXPECT_NE(text.find("@=\"dflt\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"Lines\"=hex(1):"), std::string::npos);
    EXPECT_NE(text.find("\"Raw\"=hex(b):01,02\n"), std::string::npos);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kova\\Marlin\\Linkhost\\Options]\n"
                        "\"CommTrace\"=dword:00000001\n"),
              std::string::npos);

    // A file that exists is not overwritten without /y.
    EXPECT_EQ(reg({"export", key, file("a.reg")}).exitCode, 1);
    ok({"export", key, file("a.reg"), "/y"});

    // Deleting Kova removes the whole tree, so after the import the file is the only source; the
    // second export must match the first byte for byte, the hex(1) and type 11 values included.
    ok({"delete", "HKLM\\SOFTWARE\\Kova", "/f"});
    ok({"import", file("a.reg")});
    ok({"export", key, file("b.reg")});
    EXPECT_EQ(readFile("b.reg"), text);
}

TEST_F(KovaRegTest, ImportReadsHandWrittenFiles) {
    // Hand-written file: CRLF line endings, a comment, spaces around '=', a value set and then
    // removed with =-, a hex list continued on the next line, a hex(7) multi-string, and a key
    // made and then removed with [-…].
    writeFile("hand.reg",
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; a comment\r\n"
              "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
              "\"Name\" = \"value\"\r\n"
              "\"Gone\"=\"soon\"\r\n"
              "\"Gone\"=-\r\n"
              "\"Bytes\"=hex:01,02,\\\r\n"
              "  03\r\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Old]\r\n"
              "[-HKEY_CURRENT_USER\\Software\\Old]\r\n");
    ok({"import", file("hand.reg")});
    // Gone is absent, the continued list joins into 010203, and the hex(7) data shows as a\0b.
    EXPECT_EQ(ok({"query", "HKCU\\Software\\Hand"}),
              "\nHKEY_CURRENT_USER\\Software\\Hand\n"
              "    Name    REG_SZ    value\n"
              "    Bytes    REG_BINARY    010203\n"
              "    Multi    REG_MULTI_SZ    a\\0b\n\n");
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Old"}).exitCode, 1);

    // A file in UTF-16LE with a byte-order mark, as regedit writes it.
    const std::string utf8 =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\Wide]\r\n\"W\"=\"\xC3\xA4\"\r\n";
    // UTF-16LE: the byte-order mark FF FE, then each ASCII byte followed by a zero byte; the
    // two-byte UTF-8 sequence becomes the single code unit E4 00.
    std::string wide = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\xC3') {  // the only non-ASCII character: U+00E4
            wide += std::string("\xE4\x00", 2);
            ++i;
            continue;
        }
        wide += utf8[i];
        wide += '\0';
    }
    writeFile("wide.reg", wide);
    ok({"import", file("wide.reg")});
    // HKU stands for HKEY_USERS, and the character from the UTF-16 file reads back as UTF-8.
    EXPECT_EQ(ok({"query", "HKU\\Wide", "/v", "W"}),
              "\nHKEY_USERS\\Wide\n    W    REG_SZ    \xC3\xA4\n\n");
}

TEST_F(KovaRegTest, BadInputEndsWithStatus1AndAReason) {
    writeFile("nothdr.reg", "[HKEY_CURRENT_USER\\X]\n");
    writeFile("badline.reg",
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\X]\n\"a\"=dword:xyz\n");
    writeFile("orphan.reg", "Windows Registry Editor Version 5.00\n\n\"a\"=\"b\"\n");
    struct Case {
        std::vector<std::string> args;
        // Only the start of the message is compared, so details after it may vary.
        std::string error;  // the start of the first line on standard error
    };
    // Numbers must fit a DWORD exactly: trailing letters, 4294967296 (one past the largest) and -5
    // are refused, as are hex digits of odd count, an unsupported type, a machine prefix, a bare
    // hive for add, and an import error that names the file and the offending line.
    const Case cases[] = {
        {{}, "ERROR: Invalid syntax."},
        {{"frobnicate", "HKLM\\x"}, "ERROR: Invalid syntax: unknown operation"},
        {{"query"}, "ERROR: Invalid syntax: too few arguments."},
        {{"query", "HKXX\\Software"}, "ERROR: Invalid key name."},
        {{"query", "\\\\machine\\HKLM\\Software"}, "ERROR: Invalid key name."},
        {{"add", "HKLM"}, "ERROR: Invalid key name."},
        {{"add", "HKLM\\x", "/v"}, "ERROR: Invalid syntax: /v needs a value."},
        {{"add", "HKLM\\x", "/v", "a", "/ve"}, "ERROR: Invalid syntax: /ve given twice"},
        {{"add", "HKLM\\x", "/v", "a", "/t", "REG_DWORD", "/d", "12abc"},
         "ERROR: Invalid value for REG_DWORD"},
        {{"add", "HKLM\\x", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"},
         "ERROR: Invalid value for REG_DWORD"},
        {{"add", "HKLM\\x", "/v", "a", "/t", "REG_BINARY", "/d", "abc"},
         "ERROR: Invalid value for REG_BINARY"},
        {{"add", "HKLM\\x", "/v", "a", "/t", "REG_QWORD"}, "ERROR: Invalid type"},
        {{"add", "HKLM\\x", "/x"}, "ERROR: Invalid syntax: unexpected argument \"/x\"."},
        {{"delete", "HKLM", "/f"}, "ERROR: A root key cannot be deleted."},
        {{"delete", "HKLM\\Missing", "/f"}, "ERROR: The system was unable to find"},
        {{"import", file("missing.reg")}, "ERROR: Cannot open"},
        {{"import", root().string()},
         "ERROR: Cannot open \"" + root().string() + "\": Is a directory"},
        {{"add", "HKLM\\x", "/v", "a", "/t", "REG_DWORD", "/d", "-5"},
         "ERROR: Invalid value for REG_DWORD"},
        {{"export", "HKLM", root().string(), "/y"}, "ERROR: Cannot write"},
        {{"export", "HKLM", file("no/such/dir/x.reg")},
         "ERROR: Cannot write \"" + file("no/such/dir/x.reg") + "\": No such file or directory"},
        {{"import", file("nothdr.reg")}, "ERROR: " + file("nothdr.reg") + ": line 1: not a"},
        {{"import", file("badline.reg")}, "ERROR: " + file("badline.reg") + ": line 4: dword:"},
        {{"import", file("orphan.reg")}, "ERROR: " + file("orphan.reg") + ": line 3: value line"},
        {{"export", "HKLM\\Missing", file("x.reg")}, "ERROR: The system was unable to find"},
    };
    // Every case must exit with 1, start standard error with the expected text and print nothing
    // on standard output.
    for (const auto& c : cases) {
        const RunResult r = reg(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 1) << shown;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << shown << "-> " << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    // Nothing was created by the refused commands.
    EXPECT_EQ(reg({"query", "HKLM\\x"}).exitCode, 1);
    EXPECT_EQ(reg({"query", "HKCU\\X"}).exitCode, 1);
}

TEST_F(KovaRegTest, HelpDescribesEveryVerb) {
    // Both spellings of the help request must name all five verbs.
    for (const char* arg : {"--help", "/?"}) {
        const std::string text = ok({arg});
        for (const char* verb : {"query", "add", "delete", "export", "import"})
            EXPECT_NE(text.find(std::string("kova-reg ") + verb), std::string::npos) << verb;
    }
}

TEST_F(KovaRegTest, APersonAtTheTerminalConfirmsOrCancels) {
    std::vector<std::string> questions;
    bool answer = false;
    // Records each question and returns the current value of answer, so the test can switch it
    // between calls.
    confirm_ = [&](const std::string& q) -> std::optional<bool> {
        questions.push_back(q);
        return answer;
    };
    ok({"add", "HKLM\\Software\\Ask", "/v", "v", "/d", "one"});
    // Adding a new value asks nothing.
    EXPECT_TRUE(questions.empty());

    RunResult r = reg({"add", "HKLM\\Software\\Ask", "/v", "v", "/d", "two"});
    EXPECT_EQ(r.exitCode, 1);
    // The "No" answer ends with exit code 1, and the cancel message goes to standard output, not
    // standard error.
    EXPECT_EQ(r.out, "The operation was canceled by the user.\n");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Value v exists, overwrite (Yes/No)? ");

    answer = true;
    ok({"add", "HKLM\\Software\\Ask", "/v", "v", "/d", "two"});
    // Deleting a key without /f asks first, naming the key by its full hive name.
    ok({"delete", "HKLM\\Software\\Ask"});
    EXPECT_EQ(questions.back(),
              "Permanently delete the registry key HKEY_LOCAL_MACHINE\\Software\\Ask (Yes/No)? ");
    EXPECT_EQ(reg({"query", "HKLM\\Software\\Ask"}).exitCode, 1);
}

}  // namespace
}  // namespace kova::registry
