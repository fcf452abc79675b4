// One-dimensional SAFEARRAY with a lower bound: create, bounds, element get/put (copying
// strings, variants and references) and direct access to the data. Element types: VT_VARIANT,
// VT_UI1, VT_BSTR and the other integer types, VT_BOOL, VT_UNKNOWN, VT_DISPATCH.
#pragma once

#include "kova/com/variant.h"

namespace kova::com {

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;      // always 1 here
    USHORT fFeatures;  // FADF_* of the element kind
    ULONG cbElements;  // size of one element
    ULONG cLocks;      // accessData/lock count; a locked array is not destroyed
    void* pvData;
    VARTYPE vt;  // element type
    SAFEARRAYBOUND rgsabound[1];
};

enum : USHORT {
    FADF_BSTR = 0x0100,
    FADF_UNKNOWN = 0x0200,
    FADF_DISPATCH = 0x0400,
    FADF_VARIANT = 0x0800,
    FADF_HAVEVARTYPE = 0x0080,
};

// Null when the element type is not supported or memory runs out. Elements start zeroed
// (empty strings, VT_EMPTY variants, null references).
SAFEARRAY* safeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) noexcept;
// DISP_E_ARRAYISLOCKED while data access is outstanding; null is accepted.
HRESULT safeArrayDestroy(SAFEARRAY* psa) noexcept;
HRESULT safeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) noexcept;

UINT safeArrayGetDim(const SAFEARRAY* psa) noexcept;
UINT safeArrayGetElemsize(const SAFEARRAY* psa) noexcept;
HRESULT safeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) noexcept;
// dim is 1-based; DISP_E_BADINDEX for any other dimension than 1.
HRESULT safeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* lower) noexcept;
HRESULT safeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* upper) noexcept;

// Copies element `index` out: a BSTR element into a new BSTR, a VARIANT element with
// variantCopy (the old content of *out is overwritten, not cleared), a reference with a
// reference added.
// DISP_E_BADINDEX outside the bounds.
HRESULT safeArrayGetElement(SAFEARRAY* psa, LONG index, void* out) noexcept;
// Stores a copy of *value (BSTR: pass the BSTR itself, not its address; VARIANT: VARIANT*;
// reference: the interface pointer), freeing the element's old value.
HRESULT safeArrayPutElement(SAFEARRAY* psa, LONG index, const void* value) noexcept;

HRESULT safeArrayAccessData(SAFEARRAY* psa, void** data) noexcept;
HRESULT safeArrayUnaccessData(SAFEARRAY* psa) noexcept;

// Number of elements (0 for null).
inline ULONG safeArrayCount(const SAFEARRAY* psa) noexcept {
    return psa ? psa->rgsabound[0].cElements : 0;
}

}  // namespace kova::com
