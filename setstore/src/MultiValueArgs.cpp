// Reading and building the safe arrays of the multi-value calls. Elements are fetched by their
// array's own element type, so a VARIANT array from a script is never read as a string array.
#include "MultiValueArgs.h"

#include <cstdint>

#include "ValueText.h"
#include "kova/com/safearray.h"

namespace setstore {

using namespace kova::com;

namespace {

// The array an argument carries (following a reference to the array or to a VARIANT holding
// it, as script hosts pass variables), or null.
SAFEARRAY* arrayOf(const VARIANT& argument) {
    if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal &&
        argument.pvarVal->vt != (VT_BYREF | VT_VARIANT))
        return arrayOf(*argument.pvarVal);
    if (!(argument.vt & VT_ARRAY)) return nullptr;
    if (argument.vt & VT_BYREF) return argument.pparray ? *argument.pparray : nullptr;
    return argument.parray;
}

HRESULT boundsOf(SAFEARRAY* array, LONG* lower, LONG* upper) {
    if (!array || safeArrayGetDim(array) != 1) return E_FAIL;
    if (FAILED(safeArrayGetLBound(array, 1, lower))) return E_FAIL;
    if (FAILED(safeArrayGetUBound(array, 1, upper))) return E_FAIL;
    return S_OK;
}

// One element as a VARIANT, whatever the array's element type; VT_EMPTY when it cannot be read.
Variant elementOf(SAFEARRAY* array, LONG index) {
    VARTYPE vt = VT_EMPTY;
    Variant element;
    if (FAILED(safeArrayGetVartype(array, &vt))) return element;
    if (vt == VT_VARIANT) {
        // safeArrayGetElement overwrites without clearing; `element` is empty here.
        if (FAILED(safeArrayGetElement(array, index, &element))) element.vt = VT_EMPTY;
        return element;
    }
    if (vt == VT_BSTR) {
        BSTR text = nullptr;
        if (SUCCEEDED(safeArrayGetElement(array, index, &text))) element.setBstr(text);
        return element;
    }
    // Integers, booleans and interface pointers land in the union; the type tag follows.
    if (SUCCEEDED(safeArrayGetElement(array, index, &element.lVal))) element.vt = vt;
    return element;
}

}  // namespace

HRESULT readKeyNames(const VARIANT& argument, std::vector<std::u16string>* names,
                     LONG* lowerBound) {
    SAFEARRAY* array = arrayOf(argument);
    LONG upper = 0;
    if (FAILED(boundsOf(array, lowerBound, &upper))) return E_FAIL;
    // 64-bit steps: an upper bound of INT32_MAX must not wrap the loop.
    for (std::int64_t i = *lowerBound; i <= upper; ++i) {
        std::u16string name;
        if (!variantToText(elementOf(array, static_cast<LONG>(i)), &name)) name.clear();
        names->push_back(std::move(name));
    }
    return S_OK;
}

HRESULT readValues(const VARIANT& argument, std::vector<Variant>* values) {
    SAFEARRAY* array = arrayOf(argument);
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(boundsOf(array, &lower, &upper))) return E_FAIL;
    for (std::int64_t i = lower; i <= upper; ++i)
        values->push_back(elementOf(array, static_cast<LONG>(i)));
    return S_OK;
}

HRESULT makeValueArray(const std::vector<Variant>& values, LONG lowerBound, VARIANT* out) {
    SAFEARRAY* array =
        safeArrayCreateVector(VT_VARIANT, lowerBound, static_cast<ULONG>(values.size()));
    if (!array) return E_FAIL;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (FAILED(safeArrayPutElement(array, lowerBound + static_cast<LONG>(i), &values[i]))) {
            safeArrayDestroy(array);
            return E_FAIL;
        }
    }
    variantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

}  // namespace setstore
