// Collections and items: a snapshot of a section's children, 1-based Item, Count, for-each
// through IEnumVARIANT, and the classes created on their own by ProgID.
#include <gtest/gtest.h>

#include "kova/com/activation.h"
#include "support/SetstoreTest.h"

namespace setstore::test {
namespace {

class CollectionTest : public SetstoreTest {
  protected:
    ComPtr<ICfgAccess> access = newAccess();
    Ops ops{access.get()};

    void SetUp() override {
        // ASSERT inside SetUp stops the test at the first failed step. The XML source answers each
        // change with CFG_UPDATENEEDCOMMIT. The root ends with four children in creation order:
        // Sec, first, second, Empty.
        ASSERT_EQ(ops.create(CFG_XMLFILE, pathOf("c.xml")).code, CFG_SUCCESS);
        ASSERT_EQ(ops.mksec("", "Sec").code, CFG_UPDATENEEDCOMMIT);
        ASSERT_EQ(ops.set("", "first", "1").code, CFG_UPDATENEEDCOMMIT);
        ASSERT_EQ(ops.set("", "second", "two").code, CFG_UPDATENEEDCOMMIT);
        ASSERT_EQ(ops.mksec("", "Empty").code, CFG_UPDATENEEDCOMMIT);
    }
    // If CfgEnumChilds fails, the failure is recorded by EXPECT and the returned pointer stays
    // null, so the caller's next call on it would crash the test.
    ComPtr<ICfgCollection> children(const char16_t* section) {
        ComPtr<ICfgCollection> collection;
        EXPECT_EQ(access->CfgEnumChilds(Bstr(section).get(), collection.put()), S_OK);
        return collection;
    }
    // Reads ItemName as a BSTR and returns it as UTF-8, so it can be compared against plain string
    // literals.
    static std::string nameOf(ICfgItem* item) {
        Bstr name;
        EXPECT_EQ(item->get_ItemName(name.put()), S_OK);
        return name.utf8();
    }
};

// Valid indexes run from 1 to Count (1 gives the first child, 4 the last). Index 0, Count+1 and
// negative values give E_INVALIDARG, and a null out pointer gives E_POINTER for each of the three
// getters.
TEST_F(CollectionTest, ItemIsOneBasedAndChecksItsIndex) {
    ComPtr<ICfgCollection> c = children(u"");
    LONG count = 0;
    ASSERT_EQ(c->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    ComPtr<ICfgItem> item;
    ASSERT_EQ(c->get_Item(1, item.put()), S_OK);
    EXPECT_EQ(nameOf(item.get()), "Sec");
    ASSERT_EQ(c->get_Item(4, item.put()), S_OK);
    EXPECT_EQ(nameOf(item.get()), "Empty");
    for (LONG bad : {0, 5, -1}) EXPECT_EQ(c->get_Item(bad, item.put()), E_INVALIDARG) << bad;
    EXPECT_EQ(c->get_Item(1, nullptr), E_POINTER);
    EXPECT_EQ(c->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(c->get__NewEnum(nullptr), E_POINTER);
}

TEST_F(CollectionTest, ItemsCarryNameValueAndType) {
    ComPtr<ICfgCollection> c = children(u"");
    struct Expected {
        const char* name;
        const char* value;
        SHORT type;
    };
    // Sections carry no value and type 0, and keys carry type 1. The key set from the text "1" is
    // expected back as i:1, while "two" stays s:two.
    const Expected expected[] = {{"Sec", "<empty>", 0},
                                 {"first", "i:1", 1},
                                 {"second", "s:two", 1},
                                 {"Empty", "<empty>", 0}};
    for (LONG i = 1; i <= 4; ++i) {
        ComPtr<ICfgItem> item;
        ASSERT_EQ(c->get_Item(i, item.put()), S_OK);
        Variant value;
        SHORT type = -1;
        ASSERT_EQ(item->get_ItemValue(&value), S_OK);
        ASSERT_EQ(item->get_ItemType(&type), S_OK);
        EXPECT_EQ(nameOf(item.get()), expected[i - 1].name);
        EXPECT_EQ(describe(value), expected[i - 1].value);
        EXPECT_EQ(type, expected[i - 1].type);
    }
}

TEST_F(CollectionTest, ForEachWalksTheItemsInOrder) {
    ComPtr<ICfgCollection> c = children(u"");
    ComPtr<IUnknown> unknown;
    // _NewEnum hands back an IUnknown that must be queried for IEnumVARIANT before it can be
    // walked.
    ASSERT_EQ(c->get__NewEnum(unknown.put()), S_OK);
    ComPtr<IEnumVARIANT> items = unknown.as<IEnumVARIANT>();
    ASSERT_TRUE(items);
    // The enumerator holds its own copies: it outlives the collection.
    c = nullptr;
    std::vector<std::string> names;
    Variant element;
    ULONG fetched = 0;
    // Next returns S_OK while it fetched an element. Each element is a VT_DISPATCH that is queried
    // for ICfgItem, and clear releases it before the Variant is reused.
    while (items->Next(1, &element, &fetched) == S_OK) {
        ASSERT_EQ(element.vt, VT_DISPATCH);
        ComPtr<ICfgItem> item;
        ASSERT_EQ(element.pdispVal->QueryInterface(ICfgItem::iid, item.putVoid()), S_OK);
        names.push_back(nameOf(item.get()));
        element.clear();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Sec", "first", "second", "Empty"}));
    // After Reset, Skip(3) passes Sec, first and second, so exactly one Next succeeds (Empty) and
    // the following one gives S_FALSE with fetched set to 0.
    ASSERT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(3), S_OK);
    EXPECT_EQ(items->Next(1, &element, &fetched), S_OK);
    element.clear();
    EXPECT_EQ(items->Next(1, &element, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(CollectionTest, AnEmptySectionRunsNoIteration) {
    ComPtr<ICfgCollection> c = children(u"Empty");
    LONG count = -1;
    ASSERT_EQ(c->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(c->get__NewEnum(unknown.put()), S_OK);
    Variant element;
    // fetched starts at 7 so the check proves that Next writes 0 rather than leaving the value
    // untouched.
    ULONG fetched = 7;
    EXPECT_EQ(unknown.as<IEnumVARIANT>()->Next(1, &element, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(CollectionTest, ACollectionIsASnapshot) {
    ComPtr<ICfgCollection> c = children(u"");
    ComPtr<ICfgItem> item;
    // Item 2 ("first") is taken before the key is changed, Sec is removed and the source is
    // closed. Afterwards the count must still be 4 and the item must still read the old i:1.
    ASSERT_EQ(c->get_Item(2, item.put()), S_OK);
    ASSERT_EQ(ops.set("", "first", "changed").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.rmsec("", "Sec").code, CFG_UPDATENEEDCOMMIT);
    ASSERT_EQ(ops.close().code, CFG_SUCCESS);
    access = nullptr;  // the items hold nothing of the access object
    LONG count = 0;
    // The result of get_Count is not checked; count starts at 0, so a failed call shows up as a
    // count mismatch instead.
    c->get_Count(&count);
    EXPECT_EQ(count, 4);
    Variant value;
    ASSERT_EQ(item->get_ItemValue(&value), S_OK);
    EXPECT_EQ(describe(value), "i:1");
}

TEST_F(CollectionTest, ClassesCreatedOnTheirOwnAreEmpty) {
    ComPtr<ICfgCollection> c;
    // The collection is created by its ProgID and the item by its CLSID, both in-process. Neither
    // is filled by any access object.
    ASSERT_EQ(createInstance(kProgIdCfgCollection, &c, CLSCTX_INPROC_SERVER), S_OK);
    LONG count = -1;
    EXPECT_EQ(c->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<ICfgItem> item;
    ASSERT_EQ(createInstance(CLSID_CfgItem, &item, CLSCTX_INPROC_SERVER), S_OK);
    Variant value;
    SHORT type = -1;
    EXPECT_EQ(nameOf(item.get()), "");
    EXPECT_EQ(item->get_ItemValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(item->get_ItemType(&type), S_OK);
    EXPECT_EQ(type, 0);
}

}  // namespace
}  // namespace setstore::test
