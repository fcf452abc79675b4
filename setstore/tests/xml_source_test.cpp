// The XML source through ICfgAccess: result codes and HRESULTs per operation, section paths,
// keys and values as elements and text, writing on commit and close only, atomic saves, name
// and character rules, malformed files, encodings, entities, the nesting and attribute bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

// The exact bytes that create writes for a missing file: the declaration and an empty Configs
// element, each followed by a newline. Tests compare the file to it to show that edits stay in
// memory until commit or close.
constexpr const char* kCreated = "<?xml version=\"1.0\"?>\n<Configs />\n";

// Members are initialised in declaration order, so path and access exist before ops takes
// access.get(). Ops keeps only that raw pointer, so once a test resets access, ops must not be
// called again.
class XmlSourceTest : public SetstoreTest {
  protected:
    std::string path = pathOf("config.xml");
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};

    // Writes the file and opens it with createNew 0, so a missing or malformed file fails here. A
    // failing ASSERT_EQ returns only from this helper; the calling test goes on with the source
    // not open.
    void openWith(const std::string& content) {
        writeFile(path, content);
        ASSERT_EQ(ops.open(CFG_XMLFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    }
};

// Walks one source through every call in turn, including refused input. Creating an existing
// section still reports a change. Names must be valid XML names and may not hold the backslash
// path separator. A missing section reads as S_FALSE but refuses writes with CFG_INVALIDSECTION.
// rmkey also deletes a child section, and section names match regardless of case, so "a" deletes
// "A".
TEST_F(XmlSourceTest, OperationsReportTheirCodes) {
    // The file does not exist yet, so create makes it and opens it.
    ASSERT_EQ(ops.create(CFG_XMLFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    const Outcome changed{S_OK, CFG_UPDATENEEDCOMMIT, ""};
    const Outcome invalidSection{S_FALSE, CFG_INVALIDSECTION, ""};
    const Outcome fail{S_FALSE, CFG_FAIL, ""};
    // The steps share the one open source, so each row sees what earlier rows changed, and
    // reordering rows changes their outcomes. After close the calls answer differently: set gives
    // S_FALSE with CFG_NODATASOURCE, commit gives S_OK with the same code, setMany gives S_FALSE
    // with CFG_FAIL, and get gives S_FALSE with no code.
    runSteps(
        ops,
        {
            {"empty document", [](Ops& o) { return o.children(""); }, {S_OK, kNoCode, ""}},
            {"create A", [](Ops& o) { return o.mksec("", "A"); }, changed},
            {"create A again", [](Ops& o) { return o.mksec("", "A"); }, changed},
            {"create under missing", [](Ops& o) { return o.mksec("Nope", "B"); }, invalidSection},
            {"create empty name", [](Ops& o) { return o.mksec("A", ""); }, fail},
            {"create invalid name", [](Ops& o) { return o.mksec("A", "1abc"); }, fail},
            {"create name with blank", [](Ops& o) { return o.mksec("A", "a b"); }, fail},
            {"create name with backslash", [](Ops& o) { return o.mksec("", "A\\B"); }, fail},
            {"create B below A", [](Ops& o) { return o.mksec("A", "B"); }, changed},
            {"set x", [](Ops& o) { return o.set("A", "x", "1"); }, changed},
            {"get x", [](Ops& o) { return o.get("A", "x"); }, {S_OK, kNoCode, "1"}},
            {"getint x", [](Ops& o) { return o.getInt("A", "x"); }, {S_OK, kNoCode, "1"}},
            {"get missing key", [](Ops& o) { return o.get("A", "y"); }, {S_FALSE, kNoCode, ""}},
            {"getint missing key",
             [](Ops& o) { return o.getInt("A", "y"); },
             {E_FAIL, kNoCode, "unchanged"}},
            {"get in missing section",
             [](Ops& o) { return o.get("Z", "x"); },
             {S_FALSE, kNoCode, ""}},
            {"get a section (no text)",
             [](Ops& o) { return o.get("A", "B"); },
             {S_FALSE, kNoCode, ""}},
            {"set in missing section", [](Ops& o) { return o.set("Z", "x", "1"); }, invalidSection},
            {"set with invalid key name", [](Ops& o) { return o.set("A", "<x>", "1"); }, fail},
            {"set with a control character",
             [](Ops& o) {
                 // The literal is split so that the hex escape ends after 01; as one literal,
                 // \x01b would be read as a single escape with the digits 01b.
                 return o.set("A", "x",
                              "a\x01"
                              "b");
             },
             fail},
            {"value kept after refused set",
             [](Ops& o) { return o.get("A", "x"); },
             {S_OK, kNoCode, "1"}},
            {"setint", [](Ops& o) { return o.setInt("A", "n", -5); }, changed},
            {"setint text", [](Ops& o) { return o.get("A", "n"); }, {S_OK, kNoCode, "-5"}},
            {"mkkey keeps value", [](Ops& o) { return o.mkkey("A", "x", Variant()); }, changed},
            {"kept", [](Ops& o) { return o.get("A", "x"); }, {S_OK, kNoCode, "1"}},
            {"mkkey with text", [](Ops& o) { return o.mkkey("A", "k", "v"); }, changed},
            {"mkkey from integer", [](Ops& o) { return o.mkkey("A", "i", Variant(LONG{42})); },
             changed},
            {"mkkey value", [](Ops& o) { return o.get("A", "i"); }, {S_OK, kNoCode, "42"}},
            {"mkkey empty name", [](Ops& o) { return o.mkkey("A", "", "v"); }, fail},
            {"mkkey in missing section", [](Ops& o) { return o.mkkey("Z", "k", "v"); },
             invalidSection},
            {"binary of a key",
             [](Ops& o) { return o.getBinary("A", "x"); },
             {E_NOTIMPL, kNoCode, "<empty>"}},
            {"binary of a missing key",
             [](Ops& o) { return o.getBinary("A", "none"); },
             {S_FALSE, kNoCode, "<empty>"}},
            {"children of A",
             [](Ops& o) { return o.children("A"); },
             {S_OK, kNoCode, "[B]; x=i:1; n=i:-5; k=s:v; i=i:42"}},
            {"children of the root", [](Ops& o) { return o.children(""); }, {S_OK, kNoCode, "[A]"}},
            {"children of a missing section",
             [](Ops& o) { return o.children("Z"); },
             {S_OK, kNoCode, ""}},
            {"delete missing key", [](Ops& o) { return o.rmkey("A", "none"); }, invalidSection},
            {"delete key in missing section", [](Ops& o) { return o.rmkey("Z", "x"); },
             invalidSection},
            {"delete key", [](Ops& o) { return o.rmkey("A", "k"); }, changed},
            {"deleted", [](Ops& o) { return o.get("A", "k"); }, {S_FALSE, kNoCode, ""}},
            {"delete key that is a section", [](Ops& o) { return o.rmkey("A", "B"); }, changed},
            {"section gone", [](Ops& o) { return o.children("A\\B"); }, {S_OK, kNoCode, ""}},
            {"delete missing section", [](Ops& o) { return o.rmsec("", "Nope"); }, invalidSection},
            {"delete section under missing", [](Ops& o) { return o.rmsec("Nope", "A"); },
             invalidSection},
            {"commit", [](Ops& o) { return o.commit(); }, {S_OK, CFG_SUCCESS, ""}},
            {"delete section", [](Ops& o) { return o.rmsec("", "a"); }, changed},
            {"close", [](Ops& o) { return o.close(); }, {S_OK, CFG_SUCCESS, ""}},
            {"close again", [](Ops& o) { return o.close(); }, {S_FALSE, CFG_NODATASOURCE, ""}},
            {"set after close",
             [](Ops& o) { return o.set("", "x", "1"); },
             {S_FALSE, CFG_NODATASOURCE, ""}},
            {"get after close", [](Ops& o) { return o.get("", "x"); }, {S_FALSE, kNoCode, ""}},
            {"commit after close", [](Ops& o) { return o.commit(); }, {S_OK, CFG_NODATASOURCE, ""}},
            {"setmany after close",
             [](Ops& o) { return o.setMany("", {"x"}, {Variant(LONG{1})}); },
             {S_FALSE, CFG_FAIL, ""}},
        });
}

// A new file is exactly kCreated, and its document element is not itself a section: the root lists
// no children.
TEST_F(XmlSourceTest, CreatedFileIsTheEmptyConfigsDocument) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_EQ(readFile(path), kCreated);
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, ""}));
}

// Only createNew 1 makes a missing file; 0, -1 and 2 all fail and leave no file behind.
TEST_F(XmlSourceTest, OnlyCreateNewOneCreatesAMissingFile) {
    struct Case {
        SHORT createNew;
        Outcome expected;
        bool exists;
    };
    // The order of the cases matters. The file is absent for the first three only because they
    // fail and create nothing; with 1 listed first, the later cases would find an existing file.
    for (const Case& c :
         {Case{0, {S_FALSE, CFG_FAIL, ""}, false}, Case{-1, {S_FALSE, CFG_FAIL, ""}, false},
          Case{2, {S_FALSE, CFG_FAIL, ""}, false}, Case{1, {S_OK, CFG_SUCCESS, ""}, true}}) {
        EXPECT_EQ(ops.open(CFG_XMLFILE, path, c.createNew), c.expected) << c.createNew;
        EXPECT_EQ(std::filesystem::exists(path), c.exists) << c.createNew;
    }
}

// create on an existing file opens it as it is, keeping its own Root element rather than Configs.
TEST_F(XmlSourceTest, ExistingFileIsNeverReplacedByCreate) {
    const std::string content =
        "<?xml version=\"1.0\"?>\n<Root>\n\t<A>\n\t\t<x>7</x>\n\t</A>\n</Root>\n";
    writeFile(path, content);
    ASSERT_EQ(ops.create(CFG_XMLFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_EQ(ops.get("A", "x"), (Outcome{S_OK, kNoCode, "7"}));
    // Closing without a change leaves the bytes as written, tabs and Root included.
    ASSERT_EQ(ops.close(), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_EQ(readFile(path), content);
}

// Edits are visible to reads at once while the file still holds kCreated. commit writes them, and
// a later edit again waits for close.
TEST_F(XmlSourceTest, FileUnchangedUntilCommitAndWrittenByClose) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path), (Outcome{S_OK, CFG_SUCCESS, ""}));
    ASSERT_EQ(ops.mksec("", "A").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.set("A", "x", "1").code, CFG_UPDATENEEDCOMMIT);
    EXPECT_EQ(ops.getInt("A", "x"), (Outcome{S_OK, kNoCode, "1"}));
    EXPECT_EQ(ops.children("A"), (Outcome{S_OK, kNoCode, "x=i:1"}));
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, "[A]"}));
    EXPECT_EQ(readFile(path), kCreated);

    ASSERT_EQ(ops.commit(), (Outcome{S_OK, CFG_SUCCESS, ""}));
    const std::string committed = readFile(path);
    // The written layout has one element per line, one tab of indent per level below the document
    // element, and a final newline.
    EXPECT_EQ(committed,
              "<?xml version=\"1.0\"?>\n<Configs>\n\t<A>\n\t\t<x>1</x>\n\t</A>\n</Configs>\n");

    ASSERT_EQ(ops.set("A", "y", "2").code, CFG_UPDATENEEDCOMMIT);
    EXPECT_EQ(readFile(path), committed);
    ASSERT_EQ(ops.close(), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_NE(readFile(path).find("<y>2</y>"), std::string::npos);
}

// Assigning nullptr releases the test's reference to the object, and the release must write the
// pending change. ops still holds the released pointer and is not used afterwards.
TEST_F(XmlSourceTest, ReleasingTheObjectWritesChanges) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "k", "v").code, CFG_UPDATENEEDCOMMIT);
    access = nullptr;
    EXPECT_NE(readFile(path).find("<k>v</k>"), std::string::npos);
}

// Opening a second source on the same object first saves the unsaved change to the first file.
// Reads then go to other.xml, where k does not exist.
TEST_F(XmlSourceTest, ReopeningSavesUnsavedChangesFirst) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "k", "v").code, CFG_UPDATENEEDCOMMIT);
    const std::string other = pathOf("other.xml");
    ASSERT_EQ(ops.create(CFG_XMLFILE, other), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_NE(readFile(path).find("<k>v</k>"), std::string::npos);
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_FALSE, kNoCode, ""}));  // the new source
}

// A save that cannot replace the file leaves the old source open with its changes. Here commit
// fails, and create of another file returns S_OK with CFG_FAIL and never makes that file. close
// fails too, yet k stays readable, and it is written once the path is free again.
TEST_F(XmlSourceTest, FailedSaveKeepsTheOldSourceOpen) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "k", "v").code, CFG_UPDATENEEDCOMMIT);
    // A folder where the file was: the rename over it fails (even for root).
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // The entry makes the folder non-empty, so it cannot be removed as an empty directory either.
    std::filesystem::create_directory(path + "/keep");

    EXPECT_EQ(ops.commit(), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.create(CFG_XMLFILE, pathOf("other.xml")), (Outcome{S_OK, CFG_FAIL, ""}));
    EXPECT_FALSE(std::filesystem::exists(pathOf("other.xml")));
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "v"}));  // still the old one
    EXPECT_EQ(ops.close(), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "v"}));

    // Once the file can be written again, closing stores the changes.
    std::filesystem::remove_all(path);
    // The path is free now, so the save that failed before succeeds and the pending change reaches
    // the file.
    EXPECT_EQ(ops.close(), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_NE(readFile(path).find("<k>v</k>"), std::string::npos);
    // No temporary file is left behind.
    int files = 0;
    // Counts entries in the root whose names contain ".tmp."; there must be none after the failed
    // saves and the one that succeeded.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root()))
        if (e.path().string().find(".tmp.") != std::string::npos) ++files;
    EXPECT_EQ(files, 0);
}

// Saving through a symbolic link updates the file it points to, leaves the link a link, and keeps
// the target's mode.
TEST_F(XmlSourceTest, SaveKeepsPermissionsAndWritesThroughLinks) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    ::chmod(path.c_str(), 0640);
    const std::string link = pathOf("link.xml");
    std::filesystem::create_symlink(path, link);
    ASSERT_EQ(ops.open(CFG_XMLFILE, link).code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "k", "v").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(readFile(path).find("<k>v</k>"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode, so the mode compares exactly to 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Sections are separated by backslashes, and leading, trailing and doubled separators are skipped.
// Sections and keys match regardless of case, so all six spellings reach Sub and "K" finds k.
TEST_F(XmlSourceTest, PathsIgnoreCaseEmptyComponentsAndTheRoot) {
    openWith("<Root><Sec><Sub><k>v</k></Sub></Sec></Root>");
    for (const char* section :
         {"Sec\\Sub", "\\Sec\\Sub", "Sec\\Sub\\", "sEC\\sub", "Sec\\\\Sub", "\\\\SEC\\\\SUB\\\\"})
        EXPECT_EQ(ops.get(section, "K"), (Outcome{S_OK, kNoCode, "v"})) << section;
    // The root's own name is not part of a path.
    EXPECT_EQ(ops.get("Root\\Sec\\Sub", "k"), (Outcome{S_FALSE, kNoCode, ""}));
}

// A text of only white space does not count, so A is a section. B has both text and a child: it is
// listed as a key with its first text, "first", yet its child c stays reachable. C's CDATA, D's
// comment and E's empty content each leave a section with no text.
TEST_F(XmlSourceTest, WhiteSpaceTextIsDroppedAndTheFirstTextIsTheValue) {
    openWith(
        "<Root>\n  <A>\n    <x>1</x>\n  </A>\n  <B>first<c>2</c>second</B>\n"
        "  <C><![CDATA[cdata]]></C>\n  <D><!-- note --></D>\n  <E></E>\n</Root>\n");
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, "[A]; B=s:first; [C]; [D]; [E]"}));
    EXPECT_EQ(ops.get("", "B"), (Outcome{S_OK, kNoCode, "first"}));
    EXPECT_EQ(ops.get("", "A"), (Outcome{S_FALSE, kNoCode, ""}));
    EXPECT_EQ(ops.get("", "C"), (Outcome{S_FALSE, kNoCode, ""}));
    EXPECT_EQ(ops.get("B", "c"), (Outcome{S_OK, kNoCode, "2"}));
}

// Lookup takes the first sibling whose name matches regardless of case, so both k and K read 1. A
// prefixed name is looked up by its full p:q form, while the enumeration lists every sibling, K
// included, and shows the local name q.
TEST_F(XmlSourceTest, FirstOfSameNamedSiblingsAndLocalNamesInEnumeration) {
    openWith("<Root xmlns:p=\"urn:x\"><k>1</k><K>2</K><p:q>3</p:q></Root>");
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "1"}));
    EXPECT_EQ(ops.get("", "K"), (Outcome{S_OK, kNoCode, "1"}));
    EXPECT_EQ(ops.get("", "p:q"), (Outcome{S_OK, kNoCode, "3"}));
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, "k=i:1; K=i:2; q=i:3"}));
}

// An empty key names the section itself. Setting its text removes the children x and B, and A is
// then listed as a key of the root.
TEST_F(XmlSourceTest, SettingTextOnASectionReplacesItsContent) {
    openWith("<Root><A><x>1</x><B/></A></Root>");
    EXPECT_EQ(ops.set("A", "", "t").code, CFG_UPDATENEEDCOMMIT);
    EXPECT_EQ(ops.get("A", ""), (Outcome{S_OK, kNoCode, "t"}));
    EXPECT_EQ(ops.children("A"), (Outcome{S_OK, kNoCode, ""}));
    EXPECT_EQ(ops.children(""), (Outcome{S_OK, kNoCode, "A=s:t"}));
}

// Every read must show the change made just before it, under any spelling of the path. Replacing
// A's content with text removes B and y with it, and after close no read finds anything.
TEST_F(XmlSourceTest, RepeatedReadsFollowEveryChange) {
    openWith("<Root><A><B><x>1</x></B></A></Root>");
    runSteps(
        ops,
        {
            {"read", [](Ops& o) { return o.get("A\\B", "x"); }, {S_OK, kNoCode, "1"}},
            {"read another spelling",
             [](Ops& o) { return o.get("\\a\\b\\", "X"); },
             {S_OK, kNoCode, "1"}},
            {"missing, read twice",
             [](Ops& o) { return o.get("A\\B", "y"); },
             {S_FALSE, kNoCode, ""}},
            {"set",
             [](Ops& o) { return o.set("a\\b", "X", "2"); },
             {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"read the new value", [](Ops& o) { return o.get("A\\B", "x"); }, {S_OK, kNoCode, "2"}},
            {"create the missing key",
             [](Ops& o) { return o.mkkey("A\\B", "y", "3"); },
             {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"now found", [](Ops& o) { return o.get("A\\B", "y"); }, {S_OK, kNoCode, "3"}},
            {"delete the key",
             [](Ops& o) { return o.rmkey("A\\B", "x"); },
             {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"gone", [](Ops& o) { return o.get("A\\B", "x"); }, {S_FALSE, kNoCode, ""}},
            {"text on A replaces B",
             [](Ops& o) { return o.set("A", "", "t"); },
             {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"y gone with B", [](Ops& o) { return o.get("A\\B", "y"); }, {S_FALSE, kNoCode, ""}},
            {"B again", [](Ops& o) { return o.mksec("A", "B"); }, {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"many",
             [](Ops& o) { return o.setMany("A\\B", {"y"}, {Variant(u"4")}); },
             {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"set by many", [](Ops& o) { return o.get("A\\B", "y"); }, {S_OK, kNoCode, "4"}},
            {"delete A", [](Ops& o) { return o.rmsec("", "A"); }, {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
            {"all gone", [](Ops& o) { return o.get("A\\B", "y"); }, {S_FALSE, kNoCode, ""}},
            {"close", [](Ops& o) { return o.close(); }, {S_OK, CFG_SUCCESS, ""}},
            {"nothing after close",
             [](Ops& o) { return o.get("A\\B", "y"); },
             {S_FALSE, kNoCode, ""}},
        });
}

// A text becomes an integer only when it is an optional sign followed by digits, with nothing
// else, and fits in 32 signed bits. "+3" gives 3 and "007" gives 7, while "12abc", " 5" and "1.5"
// stay texts. 2147483647 and -2147483648 fit; 2147483648 is one past the maximum and stays text.
TEST_F(XmlSourceTest, IntegerLookingTextsBecomeIntegers) {
    openWith(
        "<Root><a>7</a><b>-12</b><c>+3</c><d>007</d><e>12abc</e><f> 5</f>"
        "<g>2147483647</g><h>2147483648</h><i>-2147483648</i><j>1.5</j></Root>");
    EXPECT_EQ(ops.children(""),
              (Outcome{S_OK, kNoCode,
                       "a=i:7; b=i:-12; c=i:3; d=i:7; e=s:12abc; f=s: 5; g=i:2147483647; "
                       "h=s:2147483648; i=i:-2147483648; j=s:1.5"}));
    // Each requested name gives one entry, in order. A missing key gives an empty VARIANT, a
    // repeated name is read again, and the call still returns S_OK.
    EXPECT_EQ(ops.getMany("", {"a", "e", "missing", "a"}),
              (Outcome{S_OK, kNoCode, "i:7; s:12abc; <empty>; i:7"}));
}

// The name array may start at index 1. An empty name means the section itself, which has no text
// here. An empty value in setMany creates the element empty, so b then lists as a section, and the
// text "1" reads back as the integer 1. A call whose only value is empty reports CFG_FAIL.
TEST_F(XmlSourceTest, MultiValueCalls) {
    openWith("<Root><S><x>7</x></S></Root>");
    runSteps(ops, {
                      {"x, y, x",
                       [](Ops& o) {
                           return o.getMany("S", {"x", "y", "x"});
                       },
                       {S_OK, kNoCode, "i:7; <empty>; i:7"}},
                      {"names from 1",
                       [](Ops& o) { return o.getMany("S", {"x"}, 1); },
                       {S_OK, kNoCode, "i:7"}},
                      {"empty name is the section",
                       [](Ops& o) { return o.getMany("S", {""}); },
                       {S_OK, kNoCode, "<empty>"}},
                      {"missing section",
                       [](Ops& o) { return o.getMany("Z", {"x"}); },
                       {S_FALSE, kNoCode, ""}},
                      {"set two, one empty",
                       [](Ops& o) {
                           return o.setMany("S", {"a", "b", "c"},
                                            {Variant(u"1"), Variant(), Variant(LONG{3})});
                       },
                       {S_OK, CFG_UPDATENEEDCOMMIT, ""}},
                      {"read back",
                       [](Ops& o) {
                           return o.getMany("S", {"a", "b", "c"});
                       },
                       {S_OK, kNoCode, "i:1; <empty>; i:3"}},
                      {"b was created empty",
                       [](Ops& o) { return o.children("S"); },
                       {S_OK, kNoCode, "x=i:7; a=i:1; [b]; c=i:3"}},
                      {"nothing set",
                       [](Ops& o) { return o.setMany("S", {"d"}, {Variant()}); },
                       {S_FALSE, CFG_FAIL, ""}},
                      {"missing section",
                       [](Ops& o) { return o.setMany("Z", {"a"}, {Variant(u"1")}); },
                       {S_FALSE, CFG_INVALIDSECTION, ""}},
                  });
}

// Names and values outside ASCII are written as UTF-8 characters, not references. Matching a
// section ignores case beyond ASCII too, so "gerät" finds "Gerät".
TEST_F(XmlSourceTest, NonAsciiNamesAndValuesSurviveASave) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    ASSERT_EQ(ops.mksec("", "Gerät").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.set("Gerät", "名称", "存款模块 ünd €").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_NE(readFile(path).find("<名称>存款模块 ünd €</名称>"), std::string::npos);
    ASSERT_EQ(ops.open(CFG_XMLFILE, path).code, CFG_SUCCESS);
    EXPECT_EQ(ops.get("gerät", "名称"), (Outcome{S_OK, kNoCode, "存款模块 ünd €"}));
}

// Markup characters, both quote kinds and a tab must survive a write and a reopen, so the value
// reads back unchanged.
TEST_F(XmlSourceTest, SpecialCharactersAreEscapedAndReadBack) {
    ASSERT_EQ(ops.create(CFG_XMLFILE, path).code, CFG_SUCCESS);
    const std::string value = "a<b>&c\"d'e\tf";
    ASSERT_EQ(ops.set("", "k", value).code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    ASSERT_EQ(ops.open(CFG_XMLFILE, path).code, CFG_SUCCESS);
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, value}));
}

// Encodes each UTF-16 code unit as two bytes, low byte first; 'A' (0x0041) gives 0x41 then 0x00. A
// character outside the basic plane is already two units in the u16string, so it gives four bytes.
std::string utf16le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Each file is written back in the encoding it was read in; what that encoding cannot hold
// goes into text as a character reference.
TEST_F(XmlSourceTest, FilesAreWrittenBackInTheirEncoding) {
    // head, value and tail are raw file bytes in the case's encoding, while decoded and the text
    // set later are UTF-8. Each case checks that a commit with no change copies the file exactly,
    // and that after a write only the value changes, to newRaw.
    struct Case {
        const char* name;
        std::string head;     // the file up to the value of k
        std::string value;    // k's value as the file holds it
        std::string tail;     // after it
        std::string decoded;  // k's value read back (UTF-8)
        std::string newRaw;   // "你好😀" as the file holds it after a write
    } cases[] = {
        {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Root>\n\t<k>", "\xc4\xe3\xba\xc3",
         "</k>\n</Root>\n", "你好", "\xc4\xe3\xba\xc3&#x1F600;"},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Root>\n\t<k>",
         "\x80 Ger\xe4t", "</k>\n</Root>\n", "€ Gerät", "&#x4F60;&#x597D;&#x1F600;"},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Root>\n\t<k>", "Ger\xe4t",
         "</k>\n</Root>\n", "Gerät", "&#x4F60;&#x597D;&#x1F600;"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<k>", "你好",
         "</k>\n</Root>\n", "你好", "你好😀"},
        {"UTF-16 with its byte-order mark",
         "\xff\xfe" + utf16le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Root>\n\t<k>"),
         utf16le(u"你好"), utf16le(u"</k>\n</Root>\n"), "你好", utf16le(u"你好😀")},
    };
    // All cases share one path and one object. Each ends with close, so the next openWith starts
    // from a closed source.
    for (const Case& c : cases) {
        // Labels any failure in this iteration with the encoding's name.
        SCOPED_TRACE(c.name);
        const std::string original = c.head + c.value + c.tail;
        openWith(original);
        EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, c.decoded}));
        // An unchanged document is written back byte for byte.
        ASSERT_EQ(ops.commit().code, CFG_SUCCESS);
        EXPECT_EQ(readFile(path), original);

        // The new value includes a character outside the basic plane. In the GBK and single-byte
        // cases, newRaw shows the characters the encoding cannot hold written as references.
        ASSERT_EQ(ops.set("", "k", "你好😀").code, CFG_UPDATENEEDCOMMIT);
        ASSERT_EQ(ops.close().code, CFG_SUCCESS);
        // The byte-order mark, declaration, head and tail are kept; only the value's bytes change.
        EXPECT_EQ(readFile(path), c.head + c.newRaw + c.tail);
        ASSERT_EQ(ops.open(CFG_XMLFILE, path).code, CFG_SUCCESS);
        EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "你好😀"}));
        ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    }
}

// Element names cannot use character references, so a name the file's encoding cannot hold is
// refused by both mksec and set. A name it can hold is written in that encoding, as an empty
// element with a space before the slash.
TEST_F(XmlSourceTest, NamesTheEncodingCannotHoldAreRefused) {
    openWith("<?xml version=\"1.0\" encoding=\"windows-1252\"?><Root/>");
    EXPECT_EQ(ops.mksec("", "名称"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.set("", "名称", "x"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.mksec("", "Gerät").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_NE(readFile(path).find("<Ger\xe4t />"), std::string::npos);
}

// Comments outside and inside the document element are kept when the file is written again after a
// change.
TEST_F(XmlSourceTest, CommentsSurviveARewrite) {
    openWith("<?xml version=\"1.0\"?>\n<!-- site settings -->\n<Root><!-- keep --><k>1</k></Root>");
    ASSERT_EQ(ops.set("", "k", "2").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    const std::string written = readFile(path);
    EXPECT_NE(written.find("<!-- site settings -->"), std::string::npos) << written;
    EXPECT_NE(written.find("<!-- keep -->"), std::string::npos) << written;
}

// Every document here must fail to open with S_FALSE and CFG_FAIL. They include empty input,
// unbalanced or duplicate markup, forbidden characters and character references, recursive and
// undefined entities, and an external DTD that is never fetched. Also included are an unknown
// encoding and a UTF-8 byte-order mark before another declared encoding. The document of NUL bytes
// is built with an explicit length, because a literal alone would end at the first NUL.
TEST_F(XmlSourceTest, MalformedFilesFailToOpen) {
    const std::string documents[] = {
        "",
        "   ",
        "not xml",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "<1a/>",
        "<a b='1' b='2'/>",
        "<a>\x01</a>",
        "<a>\xff\xfe</a>",
        "<a\xc3/>",
        "<?xml version=\"1.0\"?>",
        "<!-- only a comment -->",
        "<a><![CDATA[x</a>",
        std::string("\x00\x01\x02\x03", 4),
        "<a>x & y</a>",
        "<a>x</a>text after the document element",
        "<a>x</a><b/>",
        "<a>&undefined;</a>",
        "<a b='&undefined;'/>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>",
        // Declared only where it would have to be fetched from: never fetched, so no value.
        "<!DOCTYPE a SYSTEM \"defs.dtd\"><a>&outside;</a>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>",
        // The UTF-8 byte-order mark and a declaration of another encoding: no way to write the
        // file back that reads the same.
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"GBK\"?><a>\xC4\xE3\xBA\xC3</a>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>Ger\xE4t</a>",
    };
    // Each document is tried on the same object after the previous failure, so a failed open must
    // leave it answering as not open. Reads then find nothing, writes report no source, and commit
    // never touches the file.
    for (const std::string& document : documents) {
        writeFile(path, document);
        EXPECT_EQ(ops.open(CFG_XMLFILE, path), (Outcome{S_FALSE, CFG_FAIL, ""})) << document;
        // The source has a document but no file: it answers as not open.
        EXPECT_EQ(ops.get("", "a"), (Outcome{S_FALSE, kNoCode, ""})) << document;
        EXPECT_EQ(ops.set("", "a", "1"), (Outcome{S_FALSE, CFG_NODATASOURCE, ""})) << document;
        EXPECT_EQ(ops.commit(), (Outcome{S_OK, CFG_NODATASOURCE, ""})) << document;
        EXPECT_EQ(readFile(path), document);
    }
    // A directory path cannot be opened as a file.
    EXPECT_EQ(ops.open(CFG_XMLFILE, root().string()), (Outcome{S_FALSE, CFG_FAIL, ""}));
}

// Builds depth nested a elements around inner: nested(2, "x") is "<a><a>x</a></a>".
std::string nested(int depth, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// Nesting is bounded (256 levels, documented): deeper files are refused at open and no change
// nests deeper, so writing the indented document stays small.
TEST_F(XmlSourceTest, NestingDeeperThanTheLimitIsRefused) {
    // 257 is one level beyond the limit; the larger depths check that very deep files are refused
    // as well.
    for (int depth : {257, 5000, 100000}) {
        writeFile(path, nested(depth));
        EXPECT_EQ(ops.open(CFG_XMLFILE, path), (Outcome{S_FALSE, CFG_FAIL, ""})) << depth;
    }
    // The document element counts as level 1, so 255 a elements put k at level 256, the deepest
    // allowed.
    openWith(nested(255, "<k>v</k>"));
    std::string section;
    // The document element is not part of a path, so the path names the other 254 a levels; its
    // trailing backslash is skipped.
    for (int i = 1; i < 255; ++i) section += "a\\";
    EXPECT_EQ(ops.get(section, "k"), (Outcome{S_OK, kNoCode, "v"}));
    // k is at level 256: nothing can be created below it.
    EXPECT_EQ(ops.mksec(section + "k", "b"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    // Both this call and the mksec before it would put b at level 257 under k, so both are
    // refused.
    EXPECT_EQ(ops.set(section + "k", "b", "1"), (Outcome{S_FALSE, CFG_FAIL, ""}));
    // j goes beside k at level 256, which is still allowed.
    ASSERT_EQ(ops.set(section, "j", "w").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    // One line per element, a tab per level: about 2 x 256 lines of at most 256 tabs.
    EXPECT_LT(readFile(path).size(), 200u * 1024u);
    // Reopening shows that the written file stays within the limit and holds j.
    ASSERT_EQ(ops.open(CFG_XMLFILE, path).code, CFG_SUCCESS);
    EXPECT_EQ(ops.get(section, "j"), (Outcome{S_OK, kNoCode, "w"}));
}

// Entities declared in the document's own DTD are expanded as XML says; the declarations stay.
TEST_F(XmlSourceTest, InternalEntitiesAreExpanded) {
    // branch uses site, which itself holds &amp;, so expansion nests and k reads "Bank & Co
    // North". The character reference and &lt; in n resolve to "A<".
    openWith(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE Root [\n<!ENTITY site \"Bank &amp; Co\">\n"
        "<!ENTITY branch \"&site; North\">\n]>\n<Root><k>&branch;</k><n>&#x41;&lt;</n></Root>");
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "Bank & Co North"}));
    EXPECT_EQ(ops.get("", "n"), (Outcome{S_OK, kNoCode, "A<"}));
    ASSERT_EQ(ops.set("", "x", "1").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    const std::string written = readFile(path);
    // The declarations are written as they were, while k's text is written expanded, with its
    // ampersand escaped.
    EXPECT_NE(written.find("<!ENTITY site \"Bank &amp; Co\">"), std::string::npos) << written;
    EXPECT_NE(written.find("<k>Bank &amp; Co North</k>"), std::string::npos) << written;
    ASSERT_EQ(ops.open(CFG_XMLFILE, path).code, CFG_SUCCESS);
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "Bank & Co North"}));
}

// Attributes are kept on a rewrite; an element with more than the documented 1,024 is refused
// (found by a linear scan before parsing).
TEST_F(XmlSourceTest, AttributesAreKeptAndBounded) {
    // Builds a Root start tag with the given count of attributes a0='0', a1='1' and so on, around
    // one key k.
    const auto element = [](int attributes) {
        std::string text = "<Root";
        for (int i = 0; i < attributes; ++i)
            text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return text + "><k>v</k></Root>";
    };
    // Exactly 1,024 attributes are accepted. The rewrite keeps them all, in double quotes, with k
    // indented on the next line.
    openWith(element(1024));
    ASSERT_EQ(ops.set("", "k", "w").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_NE(readFile(path).find(" a1023=\"1023\">\n\t<k>w</k>"), std::string::npos);

    // One past the limit is refused, and so is a far larger count.
    for (int attributes : {1025, 60000}) {
        writeFile(path, element(attributes));
        EXPECT_EQ(ops.open(CFG_XMLFILE, path), (Outcome{S_FALSE, CFG_FAIL, ""})) << attributes;
    }
    // Quoted '=' and '>' and the markup of comments do not count.
    std::string quoted = "<Root q='";
    // The single attribute q holds 2,000 "=>" pairs and the comment holds 2,000 " x=1", so a count
    // that did not skip quotes and comments would pass 1,024. The element has one attribute and
    // opens.
    for (int i = 0; i < 2000; ++i) quoted += "=>";
    quoted += "'><!--";
    for (int i = 0; i < 2000; ++i) quoted += " x=1";
    openWith(quoted + " --><k>v</k></Root>");
    EXPECT_EQ(ops.get("", "k"), (Outcome{S_OK, kNoCode, "v"}));
}

// A save may not change who may write the file: a read-only file is refused (even for root,
// as the read-only attribute is) and a file keeps its owner and group.
TEST_F(XmlSourceTest, SaveKeepsWhoMayWriteTheFile) {
    // Giving the file another owner with chown needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    openWith("<Root><k>1</k></Root>");
    // With no write bits set, commit is refused even as root, and the file keeps its old bytes.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(ops.set("", "k", "2").code, CFG_UPDATENEEDCOMMIT);
    EXPECT_EQ(ops.commit(), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(readFile(path), "<Root><k>1</k></Root>");

    // Once the file is writable again and belongs to another owner and group, close saves it, and
    // the file keeps that owner, group and mode 0604.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    EXPECT_NE(readFile(path).find("<k>2</k>"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

}  // namespace
}  // namespace setstore::test
