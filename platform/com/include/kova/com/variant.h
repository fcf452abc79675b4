// VARIANT (a tagged value of the automation types), its init/clear/copy and the automation
// conversion rules between strings, integers and booleans; Variant is the owning RAII form.
// SAFEARRAY lives in safearray.h; IDispatch invocation in dispatch.h.
#pragma once

#include <string>
#include <string_view>

#include "kova/com/bstr.h"
#include "kova/com/unknown.h"

namespace kova::com {

struct SAFEARRAY;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        signed char cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        signed char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;

// Flags of variantChangeType.
enum : USHORT {
    VARIANT_NOVALUEPROP = 0x01,  // do not ask an object for its value property
    VARIANT_ALPHABOOL = 0x02,    // booleans become "True"/"False" instead of "-1"/"0"
};

void variantInit(VARIANT* v) noexcept;
// Frees what the value owns (string, array, interface reference) and leaves VT_EMPTY.
// By-reference values own nothing. DISP_E_BADVARTYPE for a type this runtime does not know.
HRESULT variantClear(VARIANT* v) noexcept;
// Clears dest, then makes it a deep copy of src (strings and arrays duplicated, references
// added). A by-reference src is copied as the reference.
HRESULT variantCopy(VARIANT* dest, const VARIANT* src) noexcept;
// As variantCopy, but a by-reference src is copied as the value it refers to.
HRESULT variantCopyInd(VARIANT* dest, const VARIANT* src) noexcept;
// Converts src to type vt into dest (dest may be src). Strings, the integer types and booleans
// convert into each other by the automation rules: integer ranges are checked
// (DISP_E_OVERFLOW), strings must hold a number or True/False (DISP_E_TYPEMISMATCH), VT_NULL
// converts to nothing but VT_NULL/VT_EMPTY, objects give their value property. On failure dest
// is left unchanged.
HRESULT variantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept;

// Owns one VARIANT; derived from it so it passes wherever a VARIANT* is expected.
class Variant : public VARIANT {
  public:
    Variant() noexcept { variantInit(this); }
    Variant(const VARIANT& v) {  // NOLINT: deep copy
        variantInit(this);
        variantCopy(this, &v);
    }
    Variant(const Variant& v) : Variant(static_cast<const VARIANT&>(v)) {}
    Variant(Variant&& v) noexcept : VARIANT(v) { variantInit(&v); }
    Variant& operator=(const Variant& v) {
        if (this != &v) variantCopy(this, &v);
        return *this;
    }
    Variant& operator=(Variant&& v) noexcept {
        if (this != &v) {
            variantClear(this);
            static_cast<VARIANT&>(*this) = v;
            variantInit(&v);
        }
        return *this;
    }
    ~Variant() { variantClear(this); }

    // Typed constructors: VT_I4, VT_BOOL, VT_BSTR, VT_UNKNOWN, VT_DISPATCH.
    explicit Variant(LONG value) noexcept : Variant() { setI4(value); }
    explicit Variant(bool value) noexcept : Variant() { setBool(value); }
    explicit Variant(std::u16string_view text) : Variant() { setBstr(bstrFromUtf16(text)); }
    // Without this overload a string literal would pick the bool constructor.
    explicit Variant(const OLECHAR* text) : Variant(std::u16string_view(text ? text : u"")) {}
    explicit Variant(IUnknown* p) noexcept : Variant() { setUnknown(p); }
    explicit Variant(IDispatch* p) noexcept : Variant() { setDispatch(p); }
    static Variant fromUtf8(std::string_view text) {
        Variant v;
        v.setBstr(bstrFromUtf8(text));
        return v;
    }
    static Variant ofType(VARTYPE vt, LONG value);  // any integer type or VT_BOOL (0 / non-0)
    static Variant error(SCODE code) noexcept;      // VT_ERROR, e.g. a missing optional argument

    // Setters clear the old value first; setBstr and setArray take ownership.
    void clear() noexcept { variantClear(this); }
    void setI4(LONG value) noexcept;
    void setBool(bool value) noexcept;
    void setBstr(BSTR owned) noexcept;
    void setUnknown(IUnknown* p) noexcept;    // adds a reference
    void setDispatch(IDispatch* p) noexcept;  // adds a reference
    void setArray(VARTYPE elementVt, SAFEARRAY* owned) noexcept;

    // Hands the value to an [out] VARIANT* (which must be initialised) and leaves this empty.
    void detachTo(VARIANT* out) noexcept;
    VARIANT* get() noexcept { return this; }

    HRESULT changeType(VARTYPE vt, USHORT flags = 0) noexcept {
        return variantChangeType(this, this, flags, vt);
    }
};

}  // namespace kova::com
