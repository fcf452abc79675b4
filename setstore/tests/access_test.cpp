// The access object itself: answers without a source, the kinds without a source, integer
// conversions by the C library's rules, the argument checks of the multi-value calls, the
// no-operation methods, and calls by name through IDispatch::Invoke.
#include <gtest/gtest.h>

#include "kova/com/dispatch.h"
#include "kova/com/safearray.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

// Each test gets a fresh access object. access is declared before ops, so it is built first and
// ops wraps a live pointer.
class AccessTest : public SetstoreTest {
  protected:
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};
};

// What each method answers with no source open. Most return S_FALSE with CFG_NODATASOURCE. unlock,
// get, getint, getbinary and enum return S_FALSE without setting a code, each leaving its out
// value as the third field shows. getmany alone fails with E_FAIL.
std::vector<Step> noSourceSteps() {
    const Outcome noSource{S_FALSE, CFG_NODATASOURCE, ""};
    return {
        {"close", [](Ops& o) { return o.close(); }, noSource},
        {"mksec", [](Ops& o) { return o.mksec("", "A"); }, noSource},
        {"rmsec", [](Ops& o) { return o.rmsec("", "A"); }, noSource},
        {"set", [](Ops& o) { return o.set("", "k", "v"); }, noSource},
        {"setint", [](Ops& o) { return o.setInt("", "k", 1); }, noSource},
        {"mkkey", [](Ops& o) { return o.mkkey("", "k", "v"); }, noSource},
        {"rmkey", [](Ops& o) { return o.rmkey("", "k"); }, noSource},
        {"commit", [](Ops& o) { return o.commit(); }, noSource},
        {"setmany", [](Ops& o) { return o.setMany("", {"k"}, {Variant(u"v")}); }, noSource},
        {"lock", [](Ops& o) { return o.lock(0); }, noSource},
        {"unlock", [](Ops& o) { return o.unlock(); }, {S_FALSE, kNoCode, ""}},
        {"get gives a null string",
         [](Ops& o) { return o.get("", "k"); },
         {S_FALSE, kNoCode, "<null>"}},
        {"getint leaves the value",
         [](Ops& o) { return o.getInt("", "k"); },
         {S_FALSE, kNoCode, "unchanged"}},
        {"getbinary", [](Ops& o) { return o.getBinary("", "k"); }, {S_FALSE, kNoCode, "<empty>"}},
        {"enum gives no collection",
         [](Ops& o) { return o.children(""); },
         {S_FALSE, kNoCode, "<null>"}},
        {"getmany fails",
         [](Ops& o) { return o.getMany("", {"k"}); },
         {E_FAIL, kNoCode, "<empty>"}},
    };
}

// CfgSetBinaryValue is called directly, with null section and key names, and still reports only
// the missing source.
TEST_F(AccessTest, WithoutASourceEveryMethodSaysSo) {
    runSteps(ops, noSourceSteps());
    SHORT r = kNoCode;
    EXPECT_EQ(access->CfgSetBinaryValue(nullptr, nullptr, Variant(), &r), S_FALSE);
    EXPECT_EQ(r, CFG_NODATASOURCE);
}

TEST_F(AccessTest, KindsWithoutASourceLeaveTheObjectWithout) {
    // For two named kinds and the values 9 and -1, open and create both return S_OK with CFG_FAIL,
    // and afterwards every method still answers as with no source.
    for (SHORT kind : {SHORT{CFG_DEFAULTCFGDB}, SHORT{CFG_ACCESSDB}, SHORT{9}, SHORT{-1}}) {
        EXPECT_EQ(ops.open(kind, pathOf("x")), (Outcome{S_OK, CFG_FAIL, ""})) << kind;
        EXPECT_EQ(ops.create(kind, pathOf("x")), (Outcome{S_OK, CFG_FAIL, ""})) << kind;
        runSteps(ops, noSourceSteps());
    }
}

TEST_F(AccessTest, UnimplementedKindReplacesAnOpenSource) {
    // Opening a kind that gives no source while an INI source is open drops that source, so the
    // later set reports no source instead of writing to a.ini.
    ASSERT_EQ(ops.create(CFG_INIFILE, pathOf("a.ini")).code, CFG_SUCCESS);
    EXPECT_EQ(ops.open(CFG_ACCESSDB, pathOf("a.mdb")), (Outcome{S_OK, CFG_FAIL, ""}));
    EXPECT_EQ(ops.set("S", "k", "v"), (Outcome{S_FALSE, CFG_NODATASOURCE, ""}));
}

TEST_F(AccessTest, AFailedOpenLeavesAnUnopenedSource) {
    // A missing INI file gives S_FALSE with CFG_FAIL, rather than the S_OK the kinds above give.
    EXPECT_EQ(ops.open(CFG_INIFILE, pathOf("missing.ini")), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.set("S", "k", "v"), (Outcome{S_FALSE, CFG_NODATASOURCE, ""}));
    // Unlike with no source at all, lock here reports CFG_FAIL instead of CFG_NODATASOURCE, while
    // set and unlock match the no-source answers.
    EXPECT_EQ(ops.lock(0), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.unlock(), (Outcome{S_FALSE, kNoCode, ""}));
}

TEST_F(AccessTest, IntegersFollowTheCLibraryRules) {
    ASSERT_EQ(ops.create(CFG_INIFILE, pathOf("n.ini")).code, CFG_SUCCESS);
    struct Case {
        const char* text;
        const char* value;
    };
    // Each string is stored with set and read back with getInt. Leading blanks are skipped, one
    // sign is allowed, reading stops at the first non-digit, a 0x prefix yields 0, and values
    // beyond the 32-bit range clamp to its ends. For the 19-character cut, the first of the last
    // two cases has 19 zeros as its first 19 characters, giving 0; the second's are sixteen zeros
    // and then 123.
    for (const Case& c : {
             Case{"12", "12"},
             Case{"12abc", "12"},
             Case{"abc", "0"},
             Case{"-7x", "-7"},
             Case{"+8", "8"},
             Case{"\t 42", "42"},
             Case{"- 1", "0"},
             Case{"0x10", "0"},
             Case{"2147483647", "2147483647"},
             Case{"2147483648", "2147483647"},
             Case{"-2147483648", "-2147483648"},
             Case{"-2147483649", "-2147483648"},
             Case{"99999999999999999999999", "2147483647"},
             // Only the first 19 characters count.
             Case{"0000000000000000000123", "0"},
             Case{"000000000000000012345", "123"},
         }) {
        ASSERT_EQ(ops.set("S", "k", c.text).code, CFG_SUCCESS) << c.text;
        EXPECT_EQ(ops.getInt("S", "k"), (Outcome{S_OK, kNoCode, c.value})) << c.text;
    }
    // Round trip of setInt through both getters. The lowest value is written as -2147483647 - 1
    // because the literal 2147483648 is not an int.
    for (LONG n : {0, -5, 2147483647, -2147483647 - 1}) {
        ASSERT_EQ(ops.setInt("S", "k", n).code, CFG_SUCCESS);
        EXPECT_EQ(ops.get("S", "k").text, std::to_string(n));
        EXPECT_EQ(ops.getInt("S", "k").text, std::to_string(n));
    }
}

TEST_F(AccessTest, CreateKeyConvertsItsInitialValue) {
    ASSERT_EQ(ops.create(CFG_INIFILE, pathOf("k.ini")).code, CFG_SUCCESS);
    // A VT_I4 initial value is stored as its decimal text.
    EXPECT_EQ(ops.mkkey("S", "i", Variant(LONG{-3})), (Outcome{S_OK, CFG_SUCCESS, ""}));
    EXPECT_EQ(ops.get("S", "i").text, "-3");
    // A value that does not convert to a string.
    SAFEARRAY* array = safeArrayCreateVector(VT_I4, 0, 1);
    Variant notText;
    notText.setArray(VT_I4, array);
    // A value that cannot become a string fails with S_FALSE and CFG_FAIL, and the key is not
    // created, so get finds nothing.
    EXPECT_EQ(ops.mkkey("S", "a", notText), (Outcome{S_FALSE, CFG_FAIL, ""}));
    EXPECT_EQ(ops.get("S", "a"), (Outcome{S_FALSE, kNoCode, ""}));
}

TEST_F(AccessTest, MultiValueArgumentsMustBeArrays) {
    ASSERT_EQ(ops.create(CFG_INIFILE, pathOf("m.ini")).code, CFG_SUCCESS);
    ASSERT_EQ(ops.set("S", "a", "1").code, CFG_SUCCESS);
    const Bstr section(u"S");
    Variant values;
    // Names and values must both be arrays: a plain string for either argument makes CfgGetValues
    // or CfgSetValues return E_FAIL.
    EXPECT_EQ(access->CfgGetValues(section.get(), Variant(u"a"), &values), E_FAIL);
    SHORT r = kNoCode;
    EXPECT_EQ(access->CfgSetValues(section.get(), Variant(u"a"), variantArray({Variant(u"1")}), &r),
              E_FAIL);
    EXPECT_EQ(access->CfgSetValues(section.get(), stringArray({"a"}), Variant(u"1"), &r), E_FAIL);

    // Names as a VARIANT array (as scripts pass them), by reference, with a lower bound of 1.
    Variant names = variantArray({Variant(u"a"), Variant(LONG{5}), Variant(u"b")}, 1);
    Variant byRef;
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &names;
    // The non-string name 5 in the middle does not fail the call. The result keeps the names'
    // bounds, 1 to 3, and its first element is the value of a.
    ASSERT_EQ(access->CfgGetValues(section.get(), byRef, &values), S_OK);
    ASSERT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = 0, upper = 0;
    safeArrayGetLBound(values.parray, 1, &lower);
    safeArrayGetUBound(values.parray, 1, &upper);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    Variant first;
    safeArrayGetElement(values.parray, 1, &first);
    EXPECT_EQ(describe(first), "s:1");

    // An empty names array gives an empty array of values.
    EXPECT_EQ(ops.getMany("S", {}), (Outcome{S_OK, kNoCode, ""}));
}

TEST_F(AccessTest, NoOperationMethods) {
    Variant value(LONG{5});  // an [out] VARIANT holds nothing that needs freeing
    SHORT r = kNoCode;
    // CfgGetAllofSameKey returns S_OK and empties the out VARIANT that held 5. Its code is
    // CFG_NODATASOURCE here but CFG_FAIL once a source is open; CfgCleanup returns S_OK both
    // times.
    EXPECT_EQ(access->CfgGetAllofSameKey(nullptr, nullptr, &value, &r), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(r, CFG_NODATASOURCE);
    EXPECT_EQ(access->CfgCleanup(), S_OK);
    ASSERT_EQ(ops.create(CFG_INIFILE, pathOf("n.ini")).code, CFG_SUCCESS);
    EXPECT_EQ(access->CfgGetAllofSameKey(nullptr, nullptr, &value, &r), S_OK);
    EXPECT_EQ(r, CFG_FAIL);
    EXPECT_EQ(access->CfgCleanup(), S_OK);
}

TEST_F(AccessTest, NullOutPointersAreRefused) {
    // A null result pointer is refused with E_POINTER, even though the other arguments are null
    // too.
    EXPECT_EQ(access->CfgOpenData(CFG_INIFILE, nullptr, 0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(access->CfgGetStringValue(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(access->CfgGetIntValue(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(access->CfgEnumChilds(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(access->CfgLock(0, nullptr), E_POINTER);
}

TEST_F(AccessTest, CallsByNameThroughInvoke) {
    // Name lookup ignores case: the lowercase "cfgcreatesource" is accepted, and the result code
    // comes back as a VT_I2 return value.
    const std::string path = pathOf("d.xml");
    IDispatch* disp = access.get();
    Variant result;
    // CfgCreateSource(source, kind) -> result code
    ASSERT_EQ(invokeByName(disp, u"cfgcreatesource", DISPATCH_METHOD,
                           {Variant::fromUtf8(path), Variant::ofType(VT_I2, CFG_XMLFILE)}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_I2);
    EXPECT_EQ(result.iVal, CFG_SUCCESS);
    ASSERT_EQ(invokeByName(disp, u"CfgSetIntValue", DISPATCH_METHOD,
                           {Variant(u""), Variant(u"n"), Variant(LONG{12})}, &result),
              S_OK);
    // Setting a value answers CFG_UPDATENEEDCOMMIT rather than CFG_SUCCESS.
    EXPECT_EQ(result.iVal, CFG_UPDATENEEDCOMMIT);
    // Arguments are converted as automation does: a string for the long parameter.
    ASSERT_EQ(invokeById(disp, 20, DISPATCH_METHOD, {Variant(u""), Variant(u"m"), Variant(u"34")},
                         &result),
              S_OK);
    // Key m reads back as the VT_I4 34, converted from the string passed by id above. n, set as an
    // integer, reads back as the string 12.
    ASSERT_EQ(invokeByName(disp, u"CfgGetIntValue", DISPATCH_METHOD, {Variant(u""), Variant(u"m")},
                           &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 34);
    ASSERT_EQ(invokeByName(disp, u"CfgGetStringValue", DISPATCH_METHOD,
                           {Variant(u""), Variant(u"n")}, &result),
              S_OK);
    EXPECT_EQ(describe(result), "s:12");
    // A missing key: the error HRESULT reaches the automation client.
    EXPECT_EQ(invokeByName(disp, u"CfgGetIntValue", DISPATCH_METHOD,
                           {Variant(u""), Variant(u"none")}, &result),
              E_FAIL);
    // CfgLock's result code is an [out] parameter, not the return value.
    SHORT code = kNoCode;
    // The VT_I2 | VT_BYREF argument points at code, so the callee writes the result there; no
    // result VARIANT is asked for.
    Variant out;
    out.vt = VT_I2 | VT_BYREF;
    out.piVal = &code;
    EXPECT_EQ(invokeByName(disp, u"CfgLock", DISPATCH_METHOD, {Variant(LONG{0}), out}, nullptr),
              S_OK);
    EXPECT_EQ(code, CFG_SUCCESS);
    EXPECT_EQ(invokeByName(disp, u"CfgUnlock", DISPATCH_METHOD, {}, nullptr), S_OK);
    // The collection comes back as an object whose items are reachable by dispid.
    ASSERT_EQ(invokeByName(disp, u"CfgEnumChilds", DISPATCH_METHOD, {Variant(u"")}, &result), S_OK);
    // With keys n and m at the root, Count is 2. Asking for item 2 and getting m, the second key
    // set, shows the items count from 1.
    ASSERT_EQ(result.vt, VT_DISPATCH);
    Variant count;
    ASSERT_EQ(invokeByName(result.pdispVal, u"Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
    EXPECT_EQ(count.lVal, 2);
    Variant item;
    ASSERT_EQ(invokeById(result.pdispVal, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                         {Variant(LONG{2})}, &item),
              S_OK);
    ASSERT_EQ(item.vt, VT_DISPATCH);
    Variant name;
    ASSERT_EQ(invokeByName(item.pdispVal, u"ItemName", DISPATCH_PROPERTYGET, {}, &name), S_OK);
    EXPECT_EQ(describe(name), "s:m");
    // An unknown name fails at the name lookup with DISP_E_UNKNOWNNAME.
    EXPECT_EQ(invokeByName(disp, u"NoSuchMethod", DISPATCH_METHOD, {}, nullptr),
              DISP_E_UNKNOWNNAME);
}

}  // namespace
}  // namespace setstore::test
