// The array arguments of CfgGetValues and CfgSetValues: key names and values read out of
// one-dimensional safe arrays (of strings, VARIANTs or any scalar automation type, passed
// directly or by reference), and the VARIANT array handed back. Not the sources' work.
#pragma once

#include <string>
#include <vector>

#include "kova/com/variant.h"

namespace setstore {

// The names from the lower to the upper bound; an element that cannot be read as a string
// counts as the empty name. E_FAIL when the argument is not an array or its bounds cannot be read.
kova::com::HRESULT readKeyNames(const kova::com::VARIANT& argument,
                                std::vector<std::u16string>* names, kova::com::LONG* lowerBound);

// The values from the lower to the upper bound; an element that cannot be read is VT_EMPTY.
kova::com::HRESULT readValues(const kova::com::VARIANT& argument,
                              std::vector<kova::com::Variant>* values);

// A new VT_ARRAY | VT_VARIANT value holding copies of `values` from `lowerBound` on.
// E_FAIL when the array cannot be created.
kova::com::HRESULT makeValueArray(const std::vector<kova::com::Variant>& values,
                                  kova::com::LONG lowerBound, kova::com::VARIANT* out);

}  // namespace setstore
