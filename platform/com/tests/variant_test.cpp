// VARIANT: conversions between strings, integers and booleans by the automation rules (a
// table of cases), references, clear and copy ownership.
#include "kova/com/variant.h"

#include <gtest/gtest.h>

#include "kova/com/object.h"
#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

class VariantTest : public testsupport::RootedTest {};

// Shorthands that keep each case of the conversion table on one line.
Variant str(std::u16string_view s) {
    return Variant(s);
}
Variant typed(VARTYPE vt, LONG v) {
    return Variant::ofType(vt, v);
}

// Text for failure messages: a quoted string for a BSTR, otherwise the vt plus its text form when
// it converts, or the vt alone when it does not.
std::string describe(const VARIANT& v) {
    Variant text;
    if (v.vt == VT_BSTR) return "\"" + bstrToUtf8(v.bstrVal) + "\"";
    if (FAILED(variantChangeType(&text, &v, 0, VT_BSTR))) return "vt " + std::to_string(v.vt);
    return "vt " + std::to_string(v.vt) + " " + bstrToUtf8(text.bstrVal);
}

TEST_F(VariantTest, ChangeTypeFollowsAutomationRules) {
    struct Case {
        Variant from;
        VARTYPE to;
        USHORT flags;
        HRESULT hr;
        Variant expected;  // compared when hr is S_OK
    };
    // Each case converts from into type to with flags and expects hr; expected is read only when
    // hr is S_OK. Examples: "&HFFFF" to I2 gives -1, and true to UI1 gives 255.
    const Case cases[] = {
        // strings to integers
        {str(u"42"), VT_I4, 0, S_OK, typed(VT_I4, 42)},
        {str(u"  -17  "), VT_I2, 0, S_OK, typed(VT_I2, -17)},
        {str(u"+8"), VT_UI1, 0, S_OK, typed(VT_UI1, 8)},
        {str(u"2.5"), VT_I4, 0, S_OK, typed(VT_I4, 2)},  // ties round to even
        {str(u"3.5"), VT_I4, 0, S_OK, typed(VT_I4, 4)},
        {str(u"1e3"), VT_I4, 0, S_OK, typed(VT_I4, 1000)},
        {str(u"&HFF"), VT_UI1, 0, S_OK, typed(VT_UI1, 255)},
        {str(u"&HFFFF"), VT_I2, 0, S_OK, typed(VT_I2, -1)},
        {str(u"256"), VT_UI1, 0, DISP_E_OVERFLOW, {}},
        {str(u"-1"), VT_UI4, 0, DISP_E_OVERFLOW, {}},
        {str(u"2147483648"), VT_I4, 0, DISP_E_OVERFLOW, {}},
        {str(u"4294967295"), VT_UI4, 0, S_OK, typed(VT_UI4, -1)},
        {str(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {str(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        // integers to strings
        {typed(VT_I4, -5), VT_BSTR, 0, S_OK, str(u"-5")},
        {typed(VT_UI4, -1), VT_BSTR, 0, S_OK, str(u"4294967295")},
        {typed(VT_UI1, 200), VT_BSTR, 0, S_OK, str(u"200")},
        // integers to integers
        {typed(VT_I4, 300), VT_UI1, 0, DISP_E_OVERFLOW, {}},
        {typed(VT_I4, -1), VT_UI2, 0, DISP_E_OVERFLOW, {}},
        {typed(VT_I2, -128), VT_I1, 0, S_OK, typed(VT_I1, -128)},
        {typed(VT_UI4, 70000), VT_I4, 0, S_OK, typed(VT_I4, 70000)},
        // booleans
        {typed(VT_I4, 7), VT_BOOL, 0, S_OK, Variant(true)},
        {typed(VT_I4, 0), VT_BOOL, 0, S_OK, Variant(false)},
        {Variant(true), VT_I4, 0, S_OK, typed(VT_I4, -1)},
        {Variant(true), VT_UI1, 0, S_OK, typed(VT_UI1, 255)},  // wraps, as automation does
        {Variant(true), VT_BSTR, 0, S_OK, str(u"-1")},
        {Variant(false), VT_BSTR, 0, S_OK, str(u"0")},
        {Variant(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, str(u"True")},
        {str(u" true "), VT_BOOL, 0, S_OK, Variant(true)},
        {str(u"FALSE"), VT_BOOL, 0, S_OK, Variant(false)},
        {str(u"#TRUE#"), VT_BOOL, 0, S_OK, Variant(true)},
        {str(u"0"), VT_BOOL, 0, S_OK, Variant(false)},
        {str(u"-3"), VT_BOOL, 0, S_OK, Variant(true)},
        {str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
        // empty and null
        {Variant(), VT_I4, 0, S_OK, typed(VT_I4, 0)},
        {Variant(), VT_BSTR, 0, S_OK, str(u"")},
        {Variant(), VT_BOOL, 0, S_OK, Variant(false)},
        {typed(VT_I4, 3), VT_EMPTY, 0, S_OK, Variant()},
        // bad target types
        {typed(VT_I4, 3), VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, {}},
        {typed(VT_I4, 3), 0x7F, 0, DISP_E_BADVARTYPE, {}},
        {typed(VT_I4, 3), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, {}},
    };
    for (const auto& c : cases) {
        // Names the failing case in any message raised inside this iteration.
        SCOPED_TRACE(describe(c.from) + " -> vt " + std::to_string(c.to));
        Variant out;
        // Compared by name, so a mismatch prints readable codes rather than numbers.
        EXPECT_EQ(hresultName(variantChangeType(&out, &c.from, c.flags, c.to)), hresultName(c.hr));
        if (c.hr != S_OK) {
            // A failed conversion must leave the fresh destination empty.
            EXPECT_EQ(out.vt, VT_EMPTY);  // untouched on failure
            continue;
        }
        // Types must agree before values are compared; ASSERT ends this test at the first
        // mismatch.
        ASSERT_EQ(out.vt, c.expected.vt);
        // Strings compare by content. Every other case compares the low 32 bits of the shared
        // integer member, which covers the integer and boolean results in the table.
        if (out.vt == VT_BSTR)
            EXPECT_EQ(bstrView(out.bstrVal), bstrView(c.expected.bstrVal));
        else
            EXPECT_EQ(out.ulVal & 0xFFFFFFFFu, c.expected.ulVal & 0xFFFFFFFFu) << describe(out);
    }
}

// VT_NULL converts to none of I4, BSTR, BOOL or UI1, yet converting it to VT_NULL itself succeeds.
TEST_F(VariantTest, NullConvertsOnlyToNullOrEmpty) {
    Variant null;
    null.vt = VT_NULL;
    for (VARTYPE vt : {VT_I4, VT_BSTR, VT_BOOL, VT_UI1}) {
        Variant out;
        EXPECT_EQ(variantChangeType(&out, &null, 0, vt), DISP_E_TYPEMISMATCH) << vt;
    }
    Variant out;
    EXPECT_EQ(variantChangeType(&out, &null, 0, VT_NULL), S_OK);
    EXPECT_EQ(out.vt, VT_NULL);
}

// changeType replaces the value on success and leaves both the type and the string intact on
// failure.
TEST_F(VariantTest, ConvertsInPlaceAndLeavesTheSourceOnFailure) {
    Variant v(u"123");
    EXPECT_EQ(v.changeType(VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);
    Variant bad(u"x");
    EXPECT_EQ(bad.changeType(VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad.vt, VT_BSTR);
    EXPECT_EQ(bstrView(bad.bstrVal), u"x");
}

// A BYREF source is read through its pointer, so the I4 at target converts to "77".
TEST_F(VariantTest, ReferencesAreFollowed) {
    LONG target = 77;
    VARIANT ref;
    variantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    Variant out;
    ASSERT_EQ(variantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstrView(out.bstrVal), u"77");

    Variant inner(u"inner");
    VARIANT vref;
    variantInit(&vref);
    vref.vt = VT_VARIANT | VT_BYREF;
    vref.pvarVal = &inner;
    Variant copy;
    // variantCopyInd copies the value pointed to, so the copy gets its own BSTR, which the pointer
    // inequality below checks.
    ASSERT_EQ(variantCopyInd(&copy, &vref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, inner.bstrVal);
    // Clearing a reference frees nothing it points to.
    EXPECT_EQ(variantClear(&vref), S_OK);
    EXPECT_EQ(bstrView(inner.bstrVal), u"inner");
}

// An object whose references can be counted from the test.
struct ICounted : IUnknown {
    static constexpr IID iid = guid("6A1D2F10-3C55-4C1B-9A0E-5E0B7E1C2D01");
};
class Counted : public ComObject<Counted, ICounted> {
  public:
    // AddRef followed by Release returns the count without changing it.
    ULONG refs() {
        AddRef();
        return Release();
    }
};

// Trace of the counts: obj holds 1; a adds 1 (2); copying to b adds 1 (3); clearing b drops it
// (2); converting to VT_UNKNOWN adds 1 (3); the failed VT_DISPATCH conversion adds none. Leaving
// the scope releases a and d, which brings the count back to 1.
TEST_F(VariantTest, CopyAndClearManageReferences) {
    auto obj = Counted::create();
    {
        Variant a(static_cast<IUnknown*>(obj->identity()));
        EXPECT_EQ(obj->refs(), 2u);
        Variant b = a;
        EXPECT_EQ(obj->refs(), 3u);
        b.clear();
        EXPECT_EQ(obj->refs(), 2u);
        Variant d;
        EXPECT_EQ(variantChangeType(&d, &a, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(obj->refs(), 3u);
        Variant e;
        EXPECT_EQ(variantChangeType(&e, &a, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(obj->refs(), 1u);
}

// variantClear answers DISP_E_BADVARTYPE for a type it does not know.
TEST_F(VariantTest, ClearRejectsUnknownTypes) {
    VARIANT v;
    variantInit(&v);
    v.vt = 0x7F;
    EXPECT_EQ(variantClear(&v), DISP_E_BADVARTYPE);
}

}  // namespace
}  // namespace kova::com
