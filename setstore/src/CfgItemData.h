// One enumerated child of a section, as the sources list them for CfgEnumChilds; the collection
// object is built from a list of these. Not a COM object: CfgItem is the client's view of it.
#pragma once

#include <string>
#include <vector>

#include "kova/com/variant.h"

namespace setstore {

struct CfgItemData {
    std::u16string name;
    kova::com::Variant value;       // VT_EMPTY for sections; VT_BSTR or VT_I4 for keys
    kova::com::SHORT itemType = 0;  // 0 section, 1 key
};

using CfgItemList = std::vector<CfgItemData>;

}  // namespace setstore
