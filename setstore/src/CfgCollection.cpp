// CfgCollection's building from the sources' records, its properties and the dispatch table
// of ICfgCollection.
#include "CfgCollection.h"

#include "CfgItem.h"

namespace setstore {

using namespace kova::com;

// DISPID_NEWENUM and DISPID_VALUE are what let script for-each loops and default-property calls
// such as coll(1) reach _NewEnum and Item.
const DispatchTable<ICfgCollection>& ICfgCollection::dispatchTable() {
    static const DispatchTable<ICfgCollection> table{
        disp::propGet<&ICfgCollection::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
        disp::propGet<&ICfgCollection::get_Item>(DISPID_VALUE, u"Item"),
        disp::propGet<&ICfgCollection::get_Count>(1, u"Count"),
    };
    return table;
}

CfgCollection::CfgCollection(const CfgItemList& items) {
    items_.reserve(items.size());
    for (const CfgItemData& data : items) {
        ComPtr<CfgItem> item = CfgItem::create(data);
        // Each item is kept as a VT_DISPATCH Variant through its ICfgItem base, so get_Item can
        // QueryInterface back to ICfgItem and the enumerator can copy the variants directly.
        items_.emplace_back(static_cast<IDispatch*>(static_cast<ICfgItem*>(item.get())));
    }
}

HRESULT CfgCollection::get__NewEnum(IUnknown** p_ppUnk) {
    if (!p_ppUnk) return E_POINTER;
    // The enumerator takes its own copies, so it outlives the collection unchanged.
    *p_ppUnk = makeVariantEnumerator(items_).detach();
    return *p_ppUnk ? S_OK : E_OUTOFMEMORY;
}

HRESULT CfgCollection::get_Item(LONG p_lIndex, ICfgItem** p_ppvarCfgItem) {
    if (!p_ppvarCfgItem) return E_POINTER;
    *p_ppvarCfgItem = nullptr;
    // The index is 1-based, so with 3 items, 1 to 3 are valid and 0 or 4 give E_INVALIDARG. The
    // size_t cast happens only after p_lIndex < 1 is ruled out, so a negative index never wraps.
    if (p_lIndex < 1 || static_cast<std::size_t>(p_lIndex) > items_.size()) return E_INVALIDARG;
    return items_[static_cast<std::size_t>(p_lIndex) - 1].pdispVal->QueryInterface(
        ICfgItem::iid, reinterpret_cast<void**>(p_ppvarCfgItem));
}

HRESULT CfgCollection::get_Count(LONG* p_plVal) {
    if (!p_plVal) return E_POINTER;
    *p_plVal = static_cast<LONG>(items_.size());
    return S_OK;
}

}  // namespace setstore
