// The INI source through ICfgAccess: opening and creating files, flat sections, keys written at
// once, enumeration order, the read buffers, result codes and HRESULTs per operation, and files
// that are not well-formed INI.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

// Each test gets a fresh access object and a config.ini path in the scratch folder. openWith
// replaces the file content and then opens the existing file, requiring S_OK and CFG_SUCCESS.
class IniSourceTest : public SetstoreTest {
  protected:
    std::string path = pathOf("config.ini");
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};

    void openWith(const std::string& content) {
        writeFile(path, content);
        ASSERT_EQ(ops.open(CFG_INIFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    }
};

TEST_F(IniSourceTest, OnlyCreateNewOneCreatesAnEmptyFile) {
    struct Case {
        SHORT createNew;
        Outcome expected;
        bool exists;
    };
    // The cases run in order against the same missing file. createNew 0 and -1 both fail and leave
    // no file, and only 1 creates it, empty. A missing parent folder fails even with 1.
    for (const Case& c :
         {Case{0, {S_FALSE, CFG_FAIL, ""}, false}, Case{-1, {S_FALSE, CFG_FAIL, ""}, false},
          Case{1, {S_OK, CFG_SUCCESS, ""}, true}}) {
        EXPECT_EQ(ops.open(CFG_INIFILE, path, c.createNew), c.expected) << c.createNew;
        EXPECT_EQ(std::filesystem::exists(path), c.exists) << c.createNew;
    }
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(ops.open(CFG_INIFILE, pathOf("missing/dir/x.ini"), 1),
              (Outcome{S_FALSE, CFG_FAIL, ""}));
}

TEST_F(IniSourceTest, OperationsReportTheirCodes) {
    openWith("[S]\nk=v\n");
    const Outcome ok{S_OK, CFG_SUCCESS, ""};
    const Outcome noSource{S_FALSE, CFG_NODATASOURCE, ""};
    // Steps run in order and share the open source, so each step sees the changes of the steps
    // before it. An empty value reads like a missing key. A backslash stays part of a flat section
    // name. mksec ignores its parent argument, and rmsec only empties a section. Removing
    // something missing still succeeds. After close, writes report CFG_NODATASOURCE while reads
    // just give S_FALSE.
    runSteps(
        ops,
        {
            {"get", [](Ops& o) { return o.get("S", "k"); }, {S_OK, kNoCode, "v"}},
            {"names ignore case", [](Ops& o) { return o.get("s", "K"); }, {S_OK, kNoCode, "v"}},
            {"get missing", [](Ops& o) { return o.get("S", "none"); }, {S_FALSE, kNoCode, ""}},
            {"getint missing",
             [](Ops& o) { return o.getInt("S", "none"); },
             {E_FAIL, kNoCode, "unchanged"}},
            {"set", [](Ops& o) { return o.set("S", "k", "w"); }, ok},
            {"set empty", [](Ops& o) { return o.set("S", "e", ""); }, ok},
            {"empty reads as missing",
             [](Ops& o) { return o.get("S", "e"); },
             {S_FALSE, kNoCode, ""}},
            {"empty getint fails",
             [](Ops& o) { return o.getInt("S", "e"); },
             {E_FAIL, kNoCode, "unchanged"}},
            {"setint", [](Ops& o) { return o.setInt("S", "n", -5); }, ok},
            {"setint text", [](Ops& o) { return o.get("S", "n"); }, {S_OK, kNoCode, "-5"}},
            {"set in a new section", [](Ops& o) { return o.set("New", "k", "1"); }, ok},
            {"backslash is part of the name", [](Ops& o) { return o.set("A\\B", "k", "1"); }, ok},
            {"mkkey empty", [](Ops& o) { return o.mkkey("S", "m", Variant()); }, ok},
            {"mkkey overwrites", [](Ops& o) { return o.mkkey("S", "k", "x"); }, ok},
            {"overwritten", [](Ops& o) { return o.get("S", "k"); }, {S_OK, kNoCode, "x"}},
            {"binary of a value",
             [](Ops& o) { return o.getBinary("S", "k"); },
             {E_NOTIMPL, kNoCode, "<empty>"}},
            {"rmkey", [](Ops& o) { return o.rmkey("S", "k"); }, ok},
            {"rmkey missing", [](Ops& o) { return o.rmkey("S", "k"); }, ok},
            {"removed", [](Ops& o) { return o.get("S", "k"); }, {S_FALSE, kNoCode, ""}},
            {"mksec ignores the parent", [](Ops& o) { return o.mksec("X", "Y"); }, ok},
            {"mksec of a section with keys", [](Ops& o) { return o.mksec("", "S"); }, ok},
            {"sections",
             [](Ops& o) { return o.children(""); },
             {S_OK, kNoCode, "[S]; [New]; [A\\B]; [Y]"}},
            {"rmsec empties", [](Ops& o) { return o.rmsec("ignored", "New"); }, ok},
            {"emptied", [](Ops& o) { return o.children("New"); }, {S_OK, kNoCode, ""}},
            {"header stays",
             [](Ops& o) { return o.children(""); },
             {S_OK, kNoCode, "[S]; [New]; [A\\B]; [Y]"}},
            {"rmsec missing", [](Ops& o) { return o.rmsec("", "Nope"); }, ok},
            {"commit", [](Ops& o) { return o.commit(); }, ok},
            {"close", [](Ops& o) { return o.close(); }, ok},
            {"close again", [](Ops& o) { return o.close(); }, noSource},
            {"set after close", [](Ops& o) { return o.set("S", "k", "v"); }, noSource},
            {"mksec after close", [](Ops& o) { return o.mksec("", "Z"); }, noSource},
            {"commit after close", [](Ops& o) { return o.commit(); }, noSource},
            {"get after close", [](Ops& o) { return o.get("S", "n"); }, {S_FALSE, kNoCode, ""}},
            {"getmany after close",
             [](Ops& o) { return o.getMany("S", {"n"}); },
             {S_FALSE, kNoCode, ""}},
            {"setmany after close",
             [](Ops& o) { return o.setMany("S", {"n"}, {Variant(u"1")}); },
             {S_FALSE, CFG_FAIL, ""}},
        });
    // Key k is gone from S, while e and m stay with empty values. New remains as a bare header,
    // and Y is a top-level section even though mksec was given X as its parent.
    EXPECT_EQ(readFile(path), "[S]\ne=\nn=-5\nm=\n[New]\n[A\\B]\nk=1\n[Y]\n");
}

TEST_F(IniSourceTest, ChangesAreWrittenAtOnce) {
    openWith("");
    // Unlike the XML source, set returns CFG_SUCCESS and the file already holds the change before
    // any commit, written with CRLF line endings.
    ASSERT_EQ(ops.set("S", "k", "v").code, CFG_SUCCESS);
    EXPECT_EQ(readFile(path), "[S]\r\nk=v\r\n");
}

TEST_F(IniSourceTest, KeysAreEnumeratedByCharacterCodeFirstOneWinning) {
    openWith("[S]\nb=2\nA=1\nb=3\nno equals sign\n c = spaced \n");
    // Keys are listed by character code, so A comes before b. The duplicate b keeps its first
    // value 2, the line without = is dropped, and spaces around c and its value are trimmed. A
    // missing section lists nothing but still gives S_OK.
    EXPECT_EQ(ops.children("S"), (Outcome{S_OK, kNoCode, "A=s:1; b=s:2; c=s:spaced"}));
    EXPECT_EQ(ops.children("Missing"), (Outcome{S_OK, kNoCode, ""}));
}

TEST_F(IniSourceTest, MultiValueCallsKeepTextsAsStrings) {
    openWith("[S]\nx=7\ne=\n");
    runSteps(
        ops,
        {
            {"get",
             [](Ops& o) {
                 // x comes back as the string s:7. The empty value, the missing key and the empty
                 // name each read as <empty>.
                 return o.getMany("S", {"x", "e", "none", ""});
             },
             {S_OK, kNoCode, "s:7; <empty>; <empty>; <empty>"}},
            {"set",
             [](Ops& o) {
                 // LONG 1 is stored as text and reads back as s:1. The empty name is skipped, and
                 // b, given an empty Variant, reads back as <empty>. A call whose only value is an
                 // error Variant gives S_FALSE with CFG_FAIL.
                 return o.setMany(
                     "S", {"a", "", "b", "c"},
                     {Variant(LONG{1}), Variant(u"skipped"), Variant(), Variant(u"3")});
             },
             {S_OK, CFG_SUCCESS, ""}},
            {"read back",
             [](Ops& o) {
                 return o.getMany("S", {"a", "b", "c"});
             },
             {S_OK, kNoCode, "s:1; <empty>; s:3"}},
            {"nothing convertible",
             [](Ops& o) { return o.setMany("S", {"a"}, {Variant::error(DISP_E_PARAMNOTFOUND)}); },
             {S_FALSE, CFG_FAIL, ""}},
        });
}

TEST_F(IniSourceTest, LongValuesAreCutToTheReadBuffer) {
    openWith("");
    // 20000 characters are written, but a read returns only the first 16383 of them.
    ASSERT_EQ(ops.set("S", "k", std::string(20000, 'x')).code, CFG_SUCCESS);
    EXPECT_EQ(ops.get("S", "k").text.size(), 16383u);
}

TEST_F(IniSourceTest, MalformedFilesNeverCrash) {
    const std::string files[] = {
        std::string("\x00\x01\x02[S]\x00k=v", 10),
        "[unterminated\nk=v\n",
        "k=before any section\n",
        "]]]\n[[[\n====\n",
        std::string(100000, '['),
        "[S]\n" + std::string(70000, 'k') + "=v\n",
        "\xff\xfe[\x00S\x00]",  // a UTF-16 byte-order mark with an odd length
        "\xef\xbb\xbf[S]\nk=\xff\xfe\n",
    };
    // Each file is opened fresh and the read results are ignored, since these reads only have to
    // return. Writing and reading back a key in a new section T must still work afterwards.
    for (const std::string& content : files) {
        openWith(content);
        ops.get("S", "k");
        ops.getInt("S", "k");
        ops.children("");
        ops.children("S");
        ops.getMany("S", {"k", "j"});
        EXPECT_EQ(ops.set("T", "k", "v").code, CFG_SUCCESS);
        EXPECT_EQ(ops.get("T", "k"), (Outcome{S_OK, kNoCode, "v"}));
    }
}

TEST_F(IniSourceTest, AFolderInsteadOfAFileFails) {
    const std::string folder = pathOf("folder.ini");
    std::filesystem::create_directory(folder);
    // Only existence is checked when opening; the first access fails.
    ASSERT_EQ(ops.open(CFG_INIFILE, folder).code, CFG_SUCCESS);
    // Writes fail with CFG_FAIL, a read gives S_FALSE with no code, and listing gives S_OK with
    // nothing in it.
    EXPECT_EQ(ops.set("S", "k", "v"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.mksec("", "S"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.get("S", "k"), (Outcome{S_FALSE, kNoCode, ""}));
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, ""}));
}

}  // namespace
}  // namespace setstore::test
