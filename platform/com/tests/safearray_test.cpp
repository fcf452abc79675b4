// SAFEARRAY: lower bounds, element copies for bytes, strings and variants, data access locks.
#include "kova/com/safearray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kova/testsupport/TempRoot.h"

namespace kova::com {
namespace {

class SafeArrayTest : public testsupport::RootedTest {};

// Each case's upper bound is lower + count - 1, so {-5, 2, -4} gives -5 + 2 - 1 = -4, and the
// empty vector {0, 0, -1} reports an upper bound one below its lower bound.
TEST_F(SafeArrayTest, BoundsFollowTheLowerBound) {
    struct Case {
        LONG lower;
        ULONG count;
        LONG upper;
    } cases[] = {{0, 3, 2}, {1, 3, 3}, {-5, 2, -4}, {0, 0, -1}, {7, 1, 7}};
    for (const auto& c : cases) {
        SAFEARRAY* psa = safeArrayCreateVector(VT_UI1, c.lower, c.count);
        ASSERT_NE(psa, nullptr);
        // Both outputs start at 99, which is not a bound in any case, so a call that returns S_OK
        // without writing its output fails the checks below.
        LONG lb = 99, ub = 99;
        EXPECT_EQ(safeArrayGetLBound(psa, 1, &lb), S_OK);
        EXPECT_EQ(safeArrayGetUBound(psa, 1, &ub), S_OK);
        EXPECT_EQ(lb, c.lower);
        EXPECT_EQ(ub, c.upper);
        EXPECT_EQ(safeArrayGetDim(psa), 1u);
        // A vector has only dimension 1, so asking for the bounds of dimension 2 is an index error
        // rather than a result.
        EXPECT_EQ(safeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
        BYTE b = 0;
        // One below the lower bound and one above the upper bound are both rejected; for the empty
        // case that is -1 and 0, so no index at all is accepted.
        EXPECT_EQ(safeArrayGetElement(psa, c.lower - 1, &b), DISP_E_BADINDEX);
        EXPECT_EQ(safeArrayGetElement(psa, c.upper + 1, &b), DISP_E_BADINDEX);
        EXPECT_EQ(safeArrayDestroy(psa), S_OK);
    }
}

TEST_F(SafeArrayTest, ByteElementsAndDataAccess) {
    // With lower bound 1 the valid indices are 1 to 4, which is why the loop below runs from 1 and
    // not from 0.
    SAFEARRAY* psa = safeArrayCreateVector(VT_UI1, 1, 4);
    for (LONG i = 1; i <= 4; ++i) {
        const BYTE b = static_cast<BYTE>(i * 10);
        ASSERT_EQ(safeArrayPutElement(psa, i, &b), S_OK);
    }
    void* data = nullptr;
    ASSERT_EQ(safeArrayAccessData(psa, &data), S_OK);
    // The raw data lays elements out in index order: index i holds i * 10, so the four bytes are
    // 10, 20, 30 and 40.
    EXPECT_EQ(std::memcmp(data, "\x0a\x14\x1e\x28", 4), 0);
    // While the access lock is held, destroy fails and the array stays usable, so the unaccess and
    // the later destroy still work.
    EXPECT_EQ(safeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(safeArrayUnaccessData(psa), S_OK);
    // Each unaccess must match an access: a second one with no lock held is refused with
    // E_UNEXPECTED, and the destroy after it succeeds.
    EXPECT_EQ(safeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(safeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArrayTest, StringAndVariantElementsAreCopies) {
    SAFEARRAY* names = safeArrayCreateVector(VT_BSTR, 0, 2);
    Bstr key(u"Port");
    ASSERT_EQ(safeArrayPutElement(names, 1, key.get()), S_OK);
    Bstr out;
    ASSERT_EQ(safeArrayGetElement(names, 1, out.put()), S_OK);
    EXPECT_EQ(out.view(), u"Port");
    // Get hands out its own copy of the stored string: equal text, different pointer from both the
    // put string and the stored one.
    EXPECT_NE(out.get(), key.get());
    ASSERT_EQ(safeArrayGetElement(names, 0, out.put()), S_OK);
    // Slot 0 was never written, so it reads back as an empty string.
    EXPECT_TRUE(out.empty());

    SAFEARRAY* values = safeArrayCreateVector(VT_VARIANT, 1, 1);
    Variant v(u"9600");
    ASSERT_EQ(safeArrayPutElement(values, 1, &v), S_OK);
    Variant copy;
    ASSERT_EQ(safeArrayGetElement(values, 1, &copy), S_OK);
    // The copied VARIANT keeps the type and the text of the one that was put.
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_EQ(bstrView(copy.bstrVal), u"9600");

    // A VARIANT holding an array owns it: copying the VARIANT copies every element.
    Variant holder;
    holder.setArray(VT_BSTR, names);
    Variant second = holder;
    // The copied VARIANT has its own array. Holder now owns names, so only values is destroyed at
    // the end.
    EXPECT_NE(second.parray, holder.parray);
    Bstr again;
    ASSERT_EQ(safeArrayGetElement(second.parray, 1, again.put()), S_OK);
    EXPECT_EQ(again.view(), u"Port");
    safeArrayDestroy(values);
}

TEST_F(SafeArrayTest, RejectsUnsupportedElementTypes) {
    // Empty, error and undefined element types are refused with a null array, not an error code.
    EXPECT_EQ(safeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(safeArrayCreateVector(VT_ERROR, 0, 1), nullptr);
    EXPECT_EQ(safeArrayCreateVector(0x7F, 0, 1), nullptr);
}

}  // namespace
}  // namespace kova::com
