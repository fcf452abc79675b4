// The registry source through ICfgAccess: root names, sections as keys (relative or absolute),
// values as REG_SZ and REG_DWORD, enumeration order and the read buffers, result codes and
// HRESULTs per operation; checked against the registry itself.
#include <gtest/gtest.h>

#include "kova/registry.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

namespace reg = kova::registry;

// kSource names the same key as kSubPath below HKEY_CURRENT_USER, so what the component writes
// through the source can be read back with the fixture's key() helper.
constexpr const char* kSource = "HKEY_CURRENT_USER\\Software\\SetstoreTest";
constexpr const char* kSubPath = "Software\\SetstoreTest";

// Each test gets a fresh ICfgAccess and an Ops wrapper over it. The members are initialized in
// declaration order, so access exists before ops takes its raw pointer.
class RegSourceTest : public SetstoreTest {
  protected:
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};

    // Opens a path below HKEY_CURRENT_USER through kova::registry directly, not through the
    // component, so tests can check what really reached the registry. On failure it records a
    // non-fatal expectation naming the path and returns the unopened key, whose isOpen() then
    // reports false.
    reg::Key key(const std::string& path = kSubPath) {
        reg::Key k;
        EXPECT_EQ(reg::Key::open(reg::kCurrentUser, path, &k), 0u) << path;
        return k;
    }
    // ASSERT inside a void helper returns only from the helper, so a test that calls it goes on
    // running after a failed create.
    void openSource() { ASSERT_EQ(ops.create(CFG_REGISTER, kSource).code, CFG_SUCCESS); }
};

// All steps run in order on one access, so later outcomes depend on earlier ones: "missing key"
// with create-new 0 fails before the lower-case step creates the key, and the same call then
// succeeds under "existing key opened". Only full root names are accepted, in any letter case;
// "HKCU" and unknown roots give CFG_NODATASOURCE, not CFG_FAIL.
TEST_F(RegSourceTest, OpeningBySourceString) {
    runSteps(
        ops,
        {
            {"empty",
             [](Ops& o) { return o.open(CFG_REGISTER, ""); },
             {S_FALSE, CFG_NODATASOURCE, ""}},
            {"abbreviated root",
             [](Ops& o) { return o.open(CFG_REGISTER, "HKCU\\Software\\X", 1); },
             {S_FALSE, CFG_NODATASOURCE, ""}},
            {"unknown root",
             [](Ops& o) { return o.open(CFG_REGISTER, "HKEY_NOWHERE\\X", 1); },
             {S_FALSE, CFG_NODATASOURCE, ""}},
            {"missing key",
             [](Ops& o) { return o.open(CFG_REGISTER, kSource, 0); },
             {S_FALSE, CFG_FAIL, ""}},
            {"root alone",
             [](Ops& o) { return o.open(CFG_REGISTER, "HKEY_LOCAL_MACHINE"); },
             {S_OK, CFG_SUCCESS, ""}},
            {"lower-case root, created",
             [](Ops& o) {
                 // Create-new 1 with a lower-case root creates the key that the next step opens
                 // with create-new 0.
                 return o.open(CFG_REGISTER, "hkey_current_user\\Software\\SetstoreTest", 1);
             },
             {S_OK, CFG_SUCCESS, ""}},
            {"existing key opened",
             [](Ops& o) { return o.open(CFG_REGISTER, kSource, 0); },
             {S_OK, CFG_SUCCESS, ""}},
            {"create-new -1 creates too",
             [](Ops& o) { return o.open(CFG_REGISTER, "HKEY_CURRENT_USER\\Software\\Other", -1); },
             {S_OK, CFG_SUCCESS, ""}},
        });
    // Checks through the registry itself that the create-new 1 and create-new -1 opens both left
    // real keys behind.
    EXPECT_TRUE(key().isOpen());
    EXPECT_TRUE(key("Software\\Other").isOpen());
}

// One sequence on one open source, where each step relies on earlier ones: "create existing"
// follows the nested creation, and the leaf is deleted twice, the second time failing. Steps
// expecting kNoCode skip the result-code comparison in runSteps. Section and value names match
// regardless of case ("a\\b", "X"). A section that still has subkeys cannot be deleted. After
// close, writes fail even with an absolute section path.
TEST_F(RegSourceTest, OperationsReportTheirCodes) {
    openSource();
    // The two outcome shapes most steps share: S_OK with CFG_SUCCESS, and S_FALSE with CFG_FAIL.
    const Outcome ok{S_OK, CFG_SUCCESS, ""};
    const Outcome fail{S_FALSE, CFG_FAIL, ""};
    runSteps(
        ops,
        {
            {"set string", [](Ops& o) { return o.set("", "s", "text"); }, ok},
            {"get string", [](Ops& o) { return o.get("", "s"); }, {S_OK, kNoCode, "text"}},
            {"getint of text", [](Ops& o) { return o.getInt("", "s"); }, {S_OK, kNoCode, "0"}},
            {"setint -1", [](Ops& o) { return o.setInt("", "n", -1); }, ok},
            {"get of a dword", [](Ops& o) { return o.get("", "n"); }, {S_OK, kNoCode, "-1"}},
            {"getint of a dword", [](Ops& o) { return o.getInt("", "n"); }, {S_OK, kNoCode, "-1"}},
            {"get missing", [](Ops& o) { return o.get("", "none"); }, {S_FALSE, kNoCode, ""}},
            {"getint missing",
             [](Ops& o) { return o.getInt("", "none"); },
             {E_FAIL, kNoCode, "unchanged"}},
            {"default value", [](Ops& o) { return o.set("", "", "dflt"); }, ok},
            {"read default", [](Ops& o) { return o.get("", ""); }, {S_OK, kNoCode, "dflt"}},
            {"create nested sections", [](Ops& o) { return o.mksec("", "A\\B"); }, ok},
            {"create existing", [](Ops& o) { return o.mksec("", "A"); }, ok},
            {"create below missing", [](Ops& o) { return o.mksec("Missing", "C"); }, fail},
            {"set in a subsection", [](Ops& o) { return o.set("A\\B", "x", "1"); }, ok},
            {"get in a subsection",
             [](Ops& o) { return o.get("a\\b", "X"); },
             {S_OK, kNoCode, "1"}},
            {"set in missing section", [](Ops& o) { return o.set("Missing", "x", "1"); }, fail},
            {"get in missing section",
             [](Ops& o) { return o.get("Missing", "x"); },
             {S_FALSE, kNoCode, ""}},
            {"delete a section with subkeys", [](Ops& o) { return o.rmsec("", "A"); }, fail},
            {"delete with empty name", [](Ops& o) { return o.rmsec("A", ""); }, fail},
            {"delete a leaf section", [](Ops& o) { return o.rmsec("A", "B"); }, ok},
            {"delete a missing section", [](Ops& o) { return o.rmsec("A", "B"); }, fail},
            {"mkkey empty", [](Ops& o) { return o.mkkey("", "k", Variant()); }, ok},
            {"empty value is found", [](Ops& o) { return o.get("", "k"); }, {S_OK, kNoCode, ""}},
            {"mkkey overwrites", [](Ops& o) { return o.mkkey("", "k", "v"); }, ok},
            {"overwritten", [](Ops& o) { return o.get("", "k"); }, {S_OK, kNoCode, "v"}},
            {"delete missing value", [](Ops& o) { return o.rmkey("", "none"); }, fail},
            {"delete value", [](Ops& o) { return o.rmkey("", "k"); }, ok},
            {"binary of a value",
             [](Ops& o) { return o.getBinary("", "s"); },
             {E_NOTIMPL, kNoCode, "<empty>"}},
            {"commit", [](Ops& o) { return o.commit(); }, ok},
            {"close", [](Ops& o) { return o.close(); }, ok},
            {"close again", [](Ops& o) { return o.close(); }, {S_FALSE, CFG_NODATASOURCE, ""}},
            {"set after close", [](Ops& o) { return o.set("", "s", "x"); }, fail},
            {"get after close", [](Ops& o) { return o.get("", "s"); }, {S_FALSE, kNoCode, ""}},
            {"absolute section after close",
             [](Ops& o) { return o.set("HKEY_CURRENT_USER\\Software\\SetstoreTest", "s", "x"); },
             fail},
        });
    // The raw registry shows that setInt(-1) stored a REG_DWORD of four 0xFF bytes, which is -1 in
    // 32-bit two's complement. It also shows that "s" still holds "text", because the set after
    // close did not write.
    reg::ValueType type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(key().queryValue("n", &type, &data), 0u);
    EXPECT_EQ(type, reg::REG_DWORD);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    std::string text;
    EXPECT_EQ(key().getString("s", &text), 0u);
    EXPECT_EQ(text, "text");
}

// Ops has no wrapper for CfgSetBinaryValue, so it is called directly. r starts at kNoCode, so
// CFG_FAIL proves the code was written alongside E_NOTIMPL.
TEST_F(RegSourceTest, BinaryWritesAreNotImplemented) {
    openSource();
    SHORT r = kNoCode;
    EXPECT_EQ(access->CfgSetBinaryValue(Bstr(u"").get(), Bstr(u"b").get(), Variant(LONG{1}), &r),
              E_NOTIMPL);
    EXPECT_EQ(r, CFG_FAIL);
}

// A section whose first component is a full root name, in any case, addresses that key itself
// rather than a path below the source. Creation, writing and reading all go there, as
// key("Software\\Elsewhere") confirms.
TEST_F(RegSourceTest, AbsoluteSectionsAddressOtherKeys) {
    openSource();
    EXPECT_EQ(ops.mksec("HKEY_CURRENT_USER\\Software", "Elsewhere").code, CFG_SUCCESS);
    EXPECT_EQ(ops.set("hkey_current_user\\Software\\Elsewhere", "v", "1").code, CFG_SUCCESS);
    std::string text;
    EXPECT_EQ(key("Software\\Elsewhere").getString("v", &text), 0u);
    EXPECT_EQ(text, "1");
    EXPECT_EQ(ops.get("HKEY_CURRENT_USER\\Software\\Elsewhere", "v"),
              (Outcome{S_OK, kNoCode, "1"}));
    // An unknown first component is a path below the source key.
    EXPECT_EQ(ops.mksec("", "HKCU\\Sub").code, CFG_SUCCESS);
    // "HKCU" is not a recognized root, so the section became the nested keys HKCU\Sub below the
    // source key.
    EXPECT_TRUE(key("Software\\SetstoreTest\\HKCU\\Sub").isOpen());
}

// The expected listing puts subkeys first, with alpha before Zeta even though Zeta was created
// first and sorts first by byte value. Values follow in the order they were written here.
// Ops::children formats a section as "[name]", a string as "s:", a dword as "i:". The REG_BINARY
// value, written directly, comes back with an empty value.
TEST_F(RegSourceTest, EnumerationListsSubkeysThenValues) {
    openSource();
    ASSERT_EQ(ops.mksec("", "Zeta").code, CFG_SUCCESS);
    ASSERT_EQ(ops.mksec("", "alpha").code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "second", "2").code, CFG_SUCCESS);
    ASSERT_EQ(ops.setInt("", "first", 1).code, CFG_SUCCESS);
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(key().setBinary("bin", bytes), 0u);
    EXPECT_EQ(ops.children(""),
              (Outcome{S_OK, kNoCode, "[alpha]; [Zeta]; second=s:2; first=i:1; bin=<empty>"}));
    // Enumerating a missing section succeeds and lists nothing.
    EXPECT_EQ(ops.children("Missing"), (Outcome{S_OK, kNoCode, ""}));
}

// Concatenates text the given number of times; zero times gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Each large value sits between "before" and "after" in its own section, so one case checks the
// direct read, the multi-value read and where the enumeration stops. Worked numbers: 8,191 Han
// characters are 24,573 UTF-8 bytes, well over 16,384, yet they fit as 8,191 UTF-16 units. 4,095
// emoji take 8,190 units and fit, while 4,096 take 8,192 and do not.
TEST_F(RegSourceTest, ReadBuffersLimitDataAndNames) {
    openSource();
    // The 16,384-byte data buffer holds text as UTF-16: 8,191 characters and the terminator,
    // whatever their length in UTF-8; a character outside the BMP takes two of them.
    const std::string han = "\xE4\xB8\xAD";        // three bytes of UTF-8, one UTF-16 unit
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes of UTF-8, two UTF-16 units
    // section names both the registry section and the SCOPED_TRACE label; fits selects which set
    // of expectations applies.
    const struct Case {
        const char* section;
        std::string text;
        bool fits;
    } cases[] = {
        {"Ascii8191", std::string(8191, 'a'), true},
        {"Han6000", repeated(han, 6000), true},
        {"Han8191", repeated(han, 8191), true},
        {"Emoji4095", repeated(emoji, 4095), true},
        {"Ascii8192", std::string(8192, 'a'), false},
        {"Ascii10000", std::string(10000, 'a'), false},
        {"Han8192", repeated(han, 8192), false},
        {"Emoji4096", repeated(emoji, 4096), false},
    };
    // Each case writes to a new section, so the listing holds only that case's three values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        ASSERT_EQ(ops.mksec("", c.section).code, CFG_SUCCESS);
        ASSERT_EQ(ops.set(c.section, "before", "1").code, CFG_SUCCESS);
        ASSERT_EQ(ops.set(c.section, "large", c.text).code, CFG_SUCCESS);
        ASSERT_EQ(ops.set(c.section, "after", "2").code, CFG_SUCCESS);
        const std::string listed = ops.children(c.section).text;
        // "before" is listed in every case, because it precedes the oversized value in the
        // enumeration.
        EXPECT_NE(listed.find("before=s:1"), std::string::npos);
        if (c.fits) {
            EXPECT_EQ(ops.get(c.section, "large"), (Outcome{S_OK, kNoCode, c.text}));
            EXPECT_EQ(ops.getMany(c.section, {"large"}), (Outcome{S_OK, kNoCode, "s:" + c.text}));
            EXPECT_NE(listed.find("large=s:" + c.text), std::string::npos);
            EXPECT_NE(listed.find("after=s:2"), std::string::npos);
        } else {
            // A value too large for the buffer reads as missing: S_FALSE with empty text. In
            // getMany it becomes VT_EMPTY while the name after it still reads normally.
            EXPECT_EQ(ops.get(c.section, "large"), (Outcome{S_FALSE, kNoCode, ""}));
            EXPECT_EQ(ops.getMany(c.section, {"large", "before"}),
                      (Outcome{S_OK, kNoCode, "<empty>; s:1"}));
            // The enumeration ends at the value that does not fit.
            EXPECT_EQ(listed.find("large"), std::string::npos);
            EXPECT_EQ(listed.find("after"), std::string::npos);
        }
    }
}

// A value name of 259 characters is listed and one of 260 is not. "last", written after the
// 260-character name, is absent too, matching the way oversized data ends the enumeration.
TEST_F(RegSourceTest, LongValueNamesEndTheEnumeration) {
    openSource();
    ASSERT_EQ(ops.set("", std::string(259, 'n'), "fits").code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", std::string(260, 'm'), "too long").code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("", "last", "1").code, CFG_SUCCESS);
    const std::string listed = ops.children("").text;
    // The 259-character name is checked through its value text only, rather than spelling the name
    // out.
    EXPECT_NE(listed.find("=s:fits"), std::string::npos);
    EXPECT_EQ(listed.find("too long"), std::string::npos);
    EXPECT_EQ(listed.find("last"), std::string::npos);
}

TEST_F(RegSourceTest, MultiValueCalls) {
    openSource();
    ASSERT_EQ(ops.mksec("", "Sub").code, CFG_SUCCESS);
    // In the last step, getMany of a missing section gives empty text. Ops::getMany prints a
    // non-array result as "<empty>", so the component returned an array with no elements rather
    // than VT_EMPTY.
    runSteps(ops, {
                      {"three strings",
                       [](Ops& o) {
                           return o.setMany("Sub", {"a", "b", "c"},
                                            {Variant(u"1"), Variant(u"x"), Variant(u"3")});
                       },
                       {S_OK, CFG_SUCCESS, ""}},
                      {"read three, second missing",
                       [](Ops& o) {
                           return o.getMany("Sub", {"a", "none", "c"});
                       },
                       {S_OK, kNoCode, "s:1; <empty>; s:3"}},
                      {"integers become dwords",
                       [](Ops& o) {
                           // VT_I4 -7 and a VT_UI4 built from -1 are both stored as dwords. They
                           // read back as i:-7 and i:-1, the 0xFFFFFFFF pattern read as signed.
                           // The empty VARIANT reads back as an empty string.
                           return o.setMany(
                               "Sub", {"i", "u", "e"},
                               {Variant(LONG{-7}), Variant::ofType(VT_UI4, -1), Variant()});
                       },
                       {S_OK, CFG_SUCCESS, ""}},
                      {"read integers",
                       [](Ops& o) {
                           return o.getMany("Sub", {"i", "u", "e"});
                       },
                       {S_OK, kNoCode, "i:-7; i:-1; s:"}},
                      {"empty names and missing values skipped",
                       [](Ops& o) {
                           // One value for three names, the first of them empty; the call as a
                           // whole is reported as S_FALSE with CFG_FAIL.
                           return o.setMany("Sub", {"", "z", "y"}, {Variant(u"1")});
                       },
                       {S_FALSE, CFG_FAIL, ""}},
                      {"missing section",
                       [](Ops& o) { return o.setMany("Missing", {"a"}, {Variant(u"1")}); },
                       {S_FALSE, CFG_FAIL, ""}},
                      {"missing section gives no values",
                       [](Ops& o) { return o.getMany("Missing", {"a"}); },
                       {S_OK, kNoCode, ""}},
                  });
    reg::ValueType type = 0;
    std::vector<std::uint8_t> data;
    // The raw registry confirms that the VT_UI4 value was stored with type REG_DWORD.
    ASSERT_EQ(key("Software\\SetstoreTest\\Sub").queryValue("u", &type, &data), 0u);
    EXPECT_EQ(type, reg::REG_DWORD);
}

}  // namespace
}  // namespace setstore::test
