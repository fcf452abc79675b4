// CfgCollection: a snapshot of a section's children as CfgItem objects, with 1-based Item,
// Count and _NewEnum. It holds no reference to the access object or its source, and is
// read-only after it is built, so any thread may read it.
#pragma once

#include <vector>

#include "CfgItemData.h"
#include "kova/com/object.h"
#include "setstore/setstore.h"

namespace setstore {

class CfgCollection final
    : public kova::com::ComObject<CfgCollection, kova::com::Dispatch<ICfgCollection>> {
  public:
    // Created on its own (by CLSID): empty.
    CfgCollection() = default;
    // One CfgItem per record, in list order.
    explicit CfgCollection(const CfgItemList& items);

    HRESULT get__NewEnum(IUnknown** p_ppUnk) override;
    HRESULT get_Item(LONG p_lIndex, ICfgItem** p_ppvarCfgItem) override;
    HRESULT get_Count(LONG* p_plVal) override;

  private:
    std::vector<kova::com::Variant> items_;  // VT_DISPATCH, one CfgItem each
};

}  // namespace setstore
