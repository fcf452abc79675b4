// One-dimensional SAFEARRAY: storage, bounds, element copy in and out, data access locks.
#include "kova/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kova::com {
namespace {

// Byte size of one element. 0 marks a type this vector implementation does not support, and
// safeArrayCreateVector rejects it. Pointer and VARIANT sizes follow the platform.
ULONG elementSize(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            return 4;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// Records which element kinds own resources. Every type gets FADF_HAVEVARTYPE because vt is always
// stored.
USHORT featuresOf(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_BSTR:
            return FADF_BSTR | FADF_HAVEVARTYPE;
        case VT_UNKNOWN:
            return FADF_UNKNOWN | FADF_HAVEVARTYPE;
        case VT_DISPATCH:
            return FADF_DISPATCH | FADF_HAVEVARTYPE;
        case VT_VARIANT:
            return FADF_VARIANT | FADF_HAVEVARTYPE;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// Maps a lower-bound-relative index to its slot, using long long so index minus bound cannot
// overflow LONG. With lLbound 5 and 3 elements, index 7 gives offset 2, the slot 2 * cbElements
// bytes in, while index 4 or 8 gives null.
void* elementAt(const SAFEARRAY* psa, LONG index) noexcept {
    const long long offset = static_cast<long long>(index) - psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<long long>(psa->rgsabound[0].cElements)) return nullptr;
    return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

// Releases what the element owns and nulls the pointer, so freeing it again does nothing. Plain
// numbers own nothing.
void freeElement(VARTYPE vt, void* element) noexcept {
    switch (vt) {
        case VT_BSTR:
            bstrFree(*static_cast<BSTR*>(element));
            *static_cast<BSTR*>(element) = nullptr;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (auto* p = *static_cast<IUnknown**>(element)) p->Release();
            *static_cast<IUnknown**>(element) = nullptr;
            break;
        case VT_VARIANT:
            variantClear(static_cast<VARIANT*>(element));
            break;
        default:
            break;
    }
}

// Copies `src` (an element of type vt) into the uninitialised slot `dest`.
HRESULT copyElement(VARTYPE vt, void* dest, const void* src) noexcept {
    // Strings get a fresh copy, interfaces an added reference and variants a deep copy. Other
    // types are copied bytewise with elementSize. A null string copies to null without error.
    switch (vt) {
        case VT_BSTR: {
            BSTR s = *static_cast<const BSTR*>(src);
            BSTR copy = bstrCopy(s);
            if (s && !copy) return E_OUTOFMEMORY;
            *static_cast<BSTR*>(dest) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown* const*>(src);
            if (p) p->AddRef();
            *static_cast<IUnknown**>(dest) = p;
            return S_OK;
        }
        case VT_VARIANT:
            variantInit(static_cast<VARIANT*>(dest));
            return variantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(src));
        default:
            std::memcpy(dest, src, elementSize(vt));
            return S_OK;
    }
}

}  // namespace

// Rejects unsupported types, VT_ERROR, and total sizes above 0x7FFFFFFF bytes. For VT_I4 (size 4)
// the largest count is 0x7FFFFFFF / 4 = 536870911, so 536870912 gets null.
SAFEARRAY* safeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) noexcept {
    const ULONG size = elementSize(vt);
    if (size == 0 || vt == VT_ERROR) return nullptr;
    if (count > 0x7FFFFFFFu / size) return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa) return nullptr;
    psa->cDims = 1;
    psa->fFeatures = featuresOf(vt);
    psa->cbElements = size;
    psa->vt = vt;
    psa->rgsabound[0] = {count, lowerBound};
    // calloc gives empty strings, VT_EMPTY variants and null references.
    psa->pvData = std::calloc(count ? count : 1, size);
    // A zero count still allocates one slot, so a created array never has null data.
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    return psa;
}

// Null is accepted as S_OK. A locked array is refused so pointers handed out by
// safeArrayAccessData stay valid. Each element's resources are freed before the storage.
HRESULT safeArrayDestroy(SAFEARRAY* psa) noexcept {
    if (!psa) return S_OK;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    auto* data = static_cast<char*>(psa->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
        freeElement(psa->vt, data + static_cast<std::size_t>(i) * psa->cbElements);
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

// *out is nulled first, so a failure leaves no pointer behind, and a null source gives a null
// copy. If an element copy fails, the partial copy is destroyed: slots not yet reached are still
// zero, so freeElement skips them.
HRESULT safeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** out) noexcept {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    SAFEARRAY* copy =
        safeArrayCreateVector(psa->vt, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    if (!copy) return E_OUTOFMEMORY;
    const auto* src = static_cast<const char*>(psa->pvData);
    auto* dst = static_cast<char*>(copy->pvData);
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        const std::size_t off = static_cast<std::size_t>(i) * psa->cbElements;
        // The slot is zeroed already; copyElement overwrites it.
        const HRESULT hr = copyElement(psa->vt, dst + off, src + off);
        if (FAILED(hr)) {
            safeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

UINT safeArrayGetDim(const SAFEARRAY* psa) noexcept {
    return psa ? psa->cDims : 0;
}
UINT safeArrayGetElemsize(const SAFEARRAY* psa) noexcept {
    return psa ? psa->cbElements : 0;
}

HRESULT safeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt) noexcept {
    if (!psa || !vt) return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

// Only dimension 1 exists in these vectors.
HRESULT safeArrayGetLBound(const SAFEARRAY* psa, UINT dim, LONG* lower) noexcept {
    if (!psa || !lower) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *lower = psa->rgsabound[0].lLbound;
    return S_OK;
}

// For lLbound 1 and 10 elements the result is 1 + 10 - 1 = 10.
HRESULT safeArrayGetUBound(const SAFEARRAY* psa, UINT dim, LONG* upper) noexcept {
    if (!psa || !upper) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    // An empty array starting at 0 has the upper bound -1.
    *upper = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) +
                               psa->rgsabound[0].cElements - 1);
    return S_OK;
}

// Treats out as an uninitialised slot of the element type and fills it as copyElement does. The
// caller then owns a string copy, an added reference or a variant copy.
HRESULT safeArrayGetElement(SAFEARRAY* psa, LONG index, void* out) noexcept {
    if (!psa || !out) return E_INVALIDARG;
    void* element = elementAt(psa, index);
    if (!element) return DISP_E_BADINDEX;
    return copyElement(psa->vt, out, element);
}

// For variant arrays variantCopy replaces the slot and clears the old value. For strings and
// interfaces, value is the pointer itself and may be null. The new copy is made before the old one
// is freed, so a failed copy leaves the slot as it was. Other types copy cbElements bytes from
// value.
HRESULT safeArrayPutElement(SAFEARRAY* psa, LONG index, const void* value) noexcept {
    if (!psa) return E_INVALIDARG;
    void* element = elementAt(psa, index);
    if (!element) return DISP_E_BADINDEX;
    if (psa->vt == VT_VARIANT) {
        if (!value) return E_INVALIDARG;
        return variantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
    }
    if (psa->vt == VT_BSTR || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH) {
        // The caller passes the string or the interface pointer itself.
        void* ptr = const_cast<void*>(value);
        alignas(void*) unsigned char fresh[sizeof(void*)];
        const HRESULT hr = copyElement(psa->vt, fresh, &ptr);
        if (FAILED(hr)) return hr;
        freeElement(psa->vt, element);
        std::memcpy(element, fresh, sizeof(void*));
        return S_OK;
    }
    if (!value) return E_INVALIDARG;
    std::memcpy(element, value, psa->cbElements);
    return S_OK;
}

// Each access adds one lock, and safeArrayDestroy refuses until every access is matched by
// safeArrayUnaccessData.
HRESULT safeArrayAccessData(SAFEARRAY* psa, void** data) noexcept {
    if (!psa || !data) return E_INVALIDARG;
    ++psa->cLocks;
    *data = psa->pvData;
    return S_OK;
}

HRESULT safeArrayUnaccessData(SAFEARRAY* psa) noexcept {
    if (!psa) return E_INVALIDARG;
    // An unmatched unaccess is reported, and the count stays at 0.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

}  // namespace kova::com
