// Encoding and decoding of strings, VARIANTs and object references on the wire.
#include "kova/com/wire.h"

#include "kova/com/safearray.h"

namespace kova::com::wire {
namespace {

// Length written in place of a character count to mark a null BSTR. Reader::bstr checks for it
// before its bounds check, so a real string of that many characters cannot be told apart from
// null.
constexpr std::uint32_t kNullString = 0xFFFFFFFFu;

// Bytes one element of a scalar type takes on the wire (0: not a scalar).
std::size_t scalarSize(VARTYPE vt) {
    // Both directions rely on these sizes. Writer copies n*size raw bytes from array data, or size
    // bytes from the start of the union at lVal. Reader reads exactly size bytes per element.
    // VT_BOOL takes 2 bytes here.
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
        default:
            return 0;
    }
}

// Allowed SAFEARRAY element types are every scalar above plus BSTR, nested VARIANT, IUnknown and
// IDispatch. Writer and Reader both reject arrays of any other VARTYPE with DISP_E_BADVARTYPE or a
// failed read.
bool isElementType(VARTYPE vt) {
    return scalarSize(vt) || vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN ||
           vt == VT_DISPATCH;
}

}  // namespace

// Wire form is a u32 character count followed by count*2 bytes of UTF-16, with no terminator. For
// example, "ab" goes out as 2 and then 4 bytes. A null BSTR sends only kNullString.
void Writer::bstr(BSTR s) {
    if (!s) {
        u32(kNullString);
        return;
    }
    const UINT n = bstrLen(s);
    u32(n);
    bytes(s, std::size_t{n} * 2);
}

// The context serializes references. The error is recorded through fail() as well as returned, so
// callers that ignore the return, such as the array loop in variant(), still see it in error_.
HRESULT Writer::ref(IUnknown* object, const IID& iid) {
    if (!context_) {
        fail(RPC_E_INVALID_DATA);
        return RPC_E_INVALID_DATA;
    }
    const HRESULT hr = context_->writeRef(*this, object, iid);
    if (FAILED(hr)) fail(hr);
    return hr;
}

// depth grows by one for each array of VT_VARIANT entered. This bounds recursion on self-nested
// data at kMaxVariantDepth.
HRESULT Writer::variant(const VARIANT& in, int depth) {
    if (depth > kMaxVariantDepth) {
        fail(DISP_E_BADVARTYPE);
        return DISP_E_BADVARTYPE;
    }
    // A reference travels as the value it refers to.
    Variant deref;
    // v points either at the caller's value or at the dereferenced copy in deref. Because of this,
    // the type tag written below never carries VT_BYREF, and Reader rejects any tag that does.
    const VARIANT* v = &in;
    if (in.vt & VT_BYREF) {
        const HRESULT hr = variantCopyInd(&deref, &in);
        if (FAILED(hr)) {
            fail(hr);
            return hr;
        }
        v = &deref;
    }
    u16(v->vt);
    if (v->vt & VT_ARRAY) {
        const VARTYPE et = v->vt & VT_TYPEMASK;
        SAFEARRAY* psa = v->parray;
        // When an array is present, its own vt must equal the tag's element type. Otherwise the
        // element size or stride used below would not match the data.
        if (!isElementType(et) || (psa && psa->vt != et)) {
            fail(DISP_E_BADVARTYPE);
            return DISP_E_BADVARTYPE;
        }
        // A null array is a presence byte of 0 with nothing after it. Reader accepts only 0 or 1
        // here.
        if (!psa) {  // a null array
            u8(0);
            return S_OK;
        }
        u8(1);
        // Only rgsabound[0] is sent, as a lower bound and an element count. Reader rebuilds a
        // one-dimensional vector from these two values.
        scalar<std::int32_t>(psa->rgsabound[0].lLbound);
        const std::uint32_t n = psa->rgsabound[0].cElements;
        u32(n);
        const auto* data = static_cast<const std::uint8_t*>(psa->pvData);
        // Scalar arrays go out as one block of n*size bytes. For example, three VT_I4 elements
        // take 12 bytes.
        if (const std::size_t size = scalarSize(et)) {
            bytes(data, n * size);
            return error_;
        }
        // Element results are not checked one by one. The loop stops at the first failure recorded
        // in error_, and that value is returned.
        for (std::uint32_t i = 0; i < n && SUCCEEDED(error_); ++i) {
            // Non-scalar elements are addressed with the array's own stride, cbElements.
            const void* element = data + std::size_t{i} * psa->cbElements;
            if (et == VT_BSTR)
                bstr(*static_cast<const BSTR*>(element));
            else if (et == VT_VARIANT)
                variant(*static_cast<const VARIANT*>(element), depth + 1);
            else
                ref(*static_cast<IUnknown* const*>(element),
                    et == VT_DISPATCH ? IDispatch::iid : IUnknown::iid);
        }
        return error_;
    }
    switch (v->vt) {
        case VT_EMPTY:
        case VT_NULL:
            return S_OK;
        case VT_BSTR:
            bstr(v->bstrVal);
            return S_OK;
        case VT_UNKNOWN:
            return ref(v->punkVal, IUnknown::iid);
        case VT_DISPATCH:
            return ref(v->punkVal, IDispatch::iid);
        default:
            // Scalars are copied from the start of the union. For example, VT_I2 copies 2 bytes
            // beginning at lVal.
            if (const std::size_t size = scalarSize(v->vt)) {
                bytes(&v->lVal, size);
                return S_OK;
            }
            fail(DISP_E_BADVARTYPE);
            return DISP_E_BADVARTYPE;
    }
}

// *owned is set to null first, so the caller holds a defined value on every return path. The null
// marker returns true with *owned still null.
bool Reader::bstr(BSTR* owned) {
    *owned = nullptr;
    std::uint32_t n = 0;
    if (!u32(&n)) return false;
    if (n == kNullString) return true;
    // Comparing n with remaining()/2, rather than n*2 with remaining(), keeps a count near
    // 0xFFFFFFFE from overflowing the product.
    if (n > remaining() / 2) {
        failed_ = true;
        return false;
    }
    const std::uint8_t* p = take(std::size_t{n} * 2);
    *owned = bstrAllocLen(reinterpret_cast<const OLECHAR*>(p), n);
    if (!*owned) failed_ = true;  // out of memory counts as unusable input
    return !failed_;
}

// readRef yields an object and the IID it was sent as. If that IID is the one wanted, the
// reference is handed over unchanged. Otherwise it is queried and the original reference released.
HRESULT Reader::ref(const IID& wanted, void** out) {
    *out = nullptr;
    if (!context_) {
        failed_ = true;
        return RPC_E_INVALID_DATA;
    }
    IUnknown* object = nullptr;
    IID iid;
    HRESULT hr = context_->readRef(*this, &object, &iid);
    // A set failed_ flag means a malformed frame and gives RPC_E_INVALID_DATA. Otherwise the
    // context's result passes through, which may be success with a null object, leaving *out null.
    if (FAILED(hr) || !object) return failed_ ? RPC_E_INVALID_DATA : hr;
    if (iid == wanted) {
        *out = object;
        return S_OK;
    }
    // After the query, *out holds only the reference QueryInterface produced, or null.
    hr = object->QueryInterface(wanted, out);
    object->Release();
    return hr;
}

// owned is initialized before any check, so it is a valid empty VARIANT on every failure. `return
// !(failed_ = true)` marks the input bad and returns false.
bool Reader::variant(VARIANT* owned, int depth) {
    variantInit(owned);
    if (depth > kMaxVariantDepth) return !(failed_ = true);
    VARTYPE vt = 0;
    if (!u16(&vt)) return false;
    if (vt & VT_BYREF) return !(failed_ = true);
    if (vt & VT_ARRAY) {
        const VARTYPE et = vt & VT_TYPEMASK;
        // Only the VT_ARRAY bit and the element type may be set. Any other flag bit makes the tag
        // malformed.
        if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !isElementType(et)) return !(failed_ = true);
        std::uint8_t present = 0;
        if (!u8(&present) || present > 1) return !(failed_ = true);
        if (!present) {
            owned->vt = vt;
            owned->parray = nullptr;
            return true;
        }
        std::int32_t lower = 0;
        std::uint32_t n = 0;
        const std::size_t size = scalarSize(et);
        // Each element takes at least its scalar size, 2 bytes (a VARIANT's type) or 1 byte (a
        // reference's tag), so a short frame cannot ask for a huge array.
        if (!scalar(&lower) || !count(&n, size ? size : (et == VT_VARIANT ? 2 : 1))) return false;
        // The vector gets the lower bound read from the wire. An allocation failure is treated as
        // bad input.
        SAFEARRAY* psa = safeArrayCreateVector(et, lower, n);
        if (!psa) return !(failed_ = true);
        auto* data = static_cast<std::uint8_t*>(psa->pvData);
        if (size) {
            bytes(data, std::size_t{n} * size);
        } else {
            // Each element is read in place into the array's storage. The loop ends as soon as
            // failed_ is set.
            for (std::uint32_t i = 0; i < n && !failed_; ++i) {
                void* element = data + std::size_t{i} * psa->cbElements;
                if (et == VT_BSTR) {
                    bstr(static_cast<BSTR*>(element));
                } else if (et == VT_VARIANT) {
                    variant(static_cast<VARIANT*>(element), depth + 1);
                } else {
                    const HRESULT hr = ref(et == VT_DISPATCH ? IDispatch::iid : IUnknown::iid,
                                           static_cast<void**>(element));
                    // A reference whose object does not answer the interface leaves that element
                    // null without failing the frame. Only failed_ aborts the read.
                    if (FAILED(hr) && !failed_) {
                        // The object does not answer the interface: the element stays null.
                    }
                }
            }
        }
        // On failure the partly filled array is destroyed, and owned stays empty because its vt
        // was never set.
        if (failed_) {
            safeArrayDestroy(psa);
            return false;
        }
        owned->vt = vt;
        owned->parray = psa;
        return true;
    }
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            owned->vt = vt;
            return true;
        case VT_BSTR: {
            BSTR s = nullptr;
            if (!bstr(&s)) return false;
            owned->vt = VT_BSTR;
            owned->bstrVal = s;
            return true;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            void* p = nullptr;
            const HRESULT hr = ref(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &p);
            // Only a malformed frame fails here. A failed QueryInterface just leaves p null.
            if (failed_) return false;
            (void)hr;  // an object that does not answer the interface arrives as null
            owned->vt = vt;
            owned->punkVal = static_cast<IUnknown*>(p);
            return true;
        }
        default: {
            const std::size_t size = scalarSize(vt);
            if (!size) return !(failed_ = true);
            // The value is read into a 4-byte temporary, then its first size bytes are copied to
            // the start of the union. For example, VT_I1 copies 1 byte.
            std::uint32_t raw = 0;
            if (!bytes(&raw, size)) return false;
            owned->vt = vt;
            std::memcpy(&owned->lVal, &raw, size);
            return true;
        }
    }
}

}  // namespace kova::com::wire
