// CfgItem's properties and the dispatch table of ICfgItem.
#include "CfgItem.h"

namespace setstore {

using namespace kova::com;

// Built once, on the first call, as a function-local static; the dispatch ids 1 to 3 and their
// names are what late-bound clients use to reach the three read-only properties.
const DispatchTable<ICfgItem>& ICfgItem::dispatchTable() {
    static const DispatchTable<ICfgItem> table{
        disp::propGet<&ICfgItem::get_ItemName>(1, u"ItemName"),
        disp::propGet<&ICfgItem::get_ItemValue>(2, u"ItemValue"),
        disp::propGet<&ICfgItem::get_ItemType>(3, u"ItemType"),
    };
    return table;
}

CfgItem::CfgItem(const CfgItemData& data)
    : name_(data.name), value_(data.value), itemType_(data.itemType) {}

HRESULT CfgItem::get_ItemName(BSTR* p_pbstrName) {
    if (!p_pbstrName) return E_POINTER;
    *p_pbstrName = bstrFromUtf16(name_);
    return *p_pbstrName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CfgItem::get_ItemValue(VARIANT* p_pvarValue) {
    if (!p_pvarValue) return E_POINTER;
    // The out VARIANT is initialised first so that variantCopy writes into a known empty VARIANT,
    // and its HRESULT is returned unchanged.
    variantInit(p_pvarValue);
    return variantCopy(p_pvarValue, &value_);
}

HRESULT CfgItem::get_ItemType(SHORT* p_plItemType) {
    if (!p_plItemType) return E_POINTER;
    *p_plItemType = itemType_;
    return S_OK;
}

}  // namespace setstore
