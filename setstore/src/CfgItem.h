// CfgItem: one child of a section as the client sees it (name, value, section or key), fixed
// when the collection is built. Read-only after construction, so any thread may read it.
#pragma once

#include "CfgItemData.h"
#include "kova/com/object.h"
#include "setstore/setstore.h"

namespace setstore {

class CfgItem final : public kova::com::ComObject<CfgItem, kova::com::Dispatch<ICfgItem>> {
  public:
    // Created on its own (by CLSID): an empty name, VT_EMPTY and type 0.
    CfgItem() = default;
    explicit CfgItem(const CfgItemData& data);

    HRESULT get_ItemName(BSTR* p_pbstrName) override;
    HRESULT get_ItemValue(VARIANT* p_pvarValue) override;
    HRESULT get_ItemType(SHORT* p_plItemType) override;

  private:
    const std::u16string name_;
    const kova::com::Variant value_;
    const SHORT itemType_ = 0;
};

}  // namespace setstore
