// VARIANT lifetime (init, clear, copy) and the automation conversion rules of
// variantChangeType between strings, integers and booleans.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kova/com/dispatch.h"
#include "kova/com/safearray.h"

namespace kova::com {
namespace {

// Base types this implementation handles; isValidType reports every other base as a bad variant
// type.
bool isKnownBase(VARTYPE base) noexcept {
    switch (base) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_VARIANT:
        case VT_UNKNOWN:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// Valid means a known base plus optional VT_ARRAY and VT_BYREF and no other bits. VT_I4 | VT_BYREF
// passes, while VT_EMPTY | VT_ARRAY fails.
bool isValidType(VARTYPE vt) noexcept {
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (!isKnownBase(base)) return false;
    // A plain VARIANT inside a VARIANT exists only by reference or as array elements.
    if (base == VT_VARIANT && !(vt & (VT_BYREF | VT_ARRAY))) return false;
    if ((base == VT_EMPTY || base == VT_NULL) && (vt & (VT_BYREF | VT_ARRAY))) return false;
    return true;
}

// The targets that go through range checks; VT_BOOL is handled separately.
bool isIntegerType(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// lo and hi are inclusive bounds. bits and isSigned are used only to reinterpret &H and &O bit
// patterns.
struct Range {
    long long lo;
    long long hi;
    int bits;
    bool isSigned;
};

// Called only with integer types. VT_INT and VT_UINT are treated as 32 bits wide.
Range rangeOf(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1:
            return {-128, 127, 8, true};
        case VT_UI1:
            return {0, 255, 8, false};
        case VT_I2:
            return {-32768, 32767, 16, true};
        case VT_UI2:
            return {0, 65535, 16, false};
        case VT_I4:
        case VT_INT:
            return {-2147483648LL, 2147483647LL, 32, true};
        default:  // VT_UI4, VT_UINT
            return {0, 4294967295LL, 32, false};
    }
}

// The value of an integer, boolean or empty variant (booleans as their stored value).
long long integerOf(const VARIANT& v) noexcept {
    // A boolean yields its stored VARIANT_BOOL, so True gives -1. Strings and empty give 0.
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
            return v.lVal;
        case VT_INT:
            return v.intVal;
        case VT_UI4:
            return v.ulVal;
        case VT_UINT:
            return v.uintVal;
        case VT_BOOL:
            return v.boolVal;
        default:
            return 0;
    }
}

// Narrows by cast with no check of its own. Every caller range-checks, except the boolean path,
// where -1 stored as VT_UI2 becomes 65535.
void storeInteger(VARIANT* v, VARTYPE vt, long long value) noexcept {
    v->vt = vt;
    switch (vt) {
        case VT_I1:
            v->cVal = static_cast<signed char>(value);
            break;
        case VT_UI1:
            v->bVal = static_cast<BYTE>(value);
            break;
        case VT_I2:
            v->iVal = static_cast<SHORT>(value);
            break;
        case VT_UI2:
            v->uiVal = static_cast<USHORT>(value);
            break;
        case VT_I4:
            v->lVal = static_cast<LONG>(value);
            break;
        case VT_INT:
            v->intVal = static_cast<INT>(value);
            break;
        case VT_UI4:
            v->ulVal = static_cast<ULONG>(value);
            break;
        case VT_UINT:
            v->uintVal = static_cast<UINT>(value);
            break;
        default:
            break;
    }
}

bool isSpace(char16_t c) noexcept {
    // Space plus the controls tab, line feed, vertical tab, form feed and carriage return.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

std::u16string_view trim(std::u16string_view s) noexcept {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII-only case folding: a to z become upper case, and every other character must match exactly.
bool equalsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A number written in a string: decimal with optional sign, fraction and exponent (rounded
// half to even), or "&H" hexadecimal / "&O" octal. `radixBits` tells the caller that the
// value was written as a bit pattern.
struct ParsedNumber {
    // The value before any rounding or range check.
    long double value = 0;
    // Set only for &H and &O input.
    bool bitPattern = false;
};

// For &H and &O input, each digit must be below the radix, so "&O8" fails, and a lone "&H" falls
// to the decimal path and fails. Decimal input builds a mantissa from every digit, counting scale
// down once per fraction digit. "  -1.25e2 " gives mantissa 125 and scale -2 + 2 = 0, so the
// result is -125. At least one mantissa digit is required and trailing text fails, so "." and "5x"
// give nothing.
std::optional<ParsedNumber> parseNumber(std::u16string_view text) noexcept {
    std::u16string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    ParsedNumber out;
    if (s.size() > 2 && s[0] == u'&' &&
        (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
        const int radix = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
        unsigned long long v = 0;
        for (char16_t c : s.substr(2)) {
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (radix == 16 && c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (radix == 16 && c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return std::nullopt;
            if (d >= radix) return std::nullopt;
            if (v > (~0ull >> 4)) return ParsedNumber{1e30L, false};  // overflows every target
            v = v * radix + d;
        }
        out.value = static_cast<long double>(v);
        out.bitPattern = true;
        return out;
    }
    std::size_t i = 0;
    bool negative = false;
    if (s[i] == u'+' || s[i] == u'-') negative = s[i++] == u'-';
    long double mantissa = 0;
    int scale = 0;
    bool digits = false;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, digits = true)
        mantissa = mantissa * 10 + (s[i] - u'0');
    if (i < s.size() && s[i] == u'.') {
        for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, digits = true) {
            mantissa = mantissa * 10 + (s[i] - u'0');
            --scale;
        }
    }
    if (!digits) return std::nullopt;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) expNegative = s[i++] == u'-';
        int exponent = 0;
        bool expDigits = false;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, expDigits = true)
            if (exponent < 10000) exponent = exponent * 10 + (s[i] - u'0');
        if (!expDigits) return std::nullopt;
        scale += expNegative ? -exponent : exponent;
    }
    if (i != s.size()) return std::nullopt;
    long double v = mantissa * std::pow(10.0L, static_cast<long double>(scale));
    out.value = negative ? -v : v;
    return out;
}

// Rounds a parsed number to the target integer type by the automation rules.
HRESULT numberToInteger(const ParsedNumber& n, VARTYPE vt, long long* out) noexcept {
    const Range r = rangeOf(vt);
    // The digits must fit in the target's width, then a signed target reads them as two's
    // complement. &H80 into VT_I1 gives 128 - 256 = -128, and &H100 overflows because 256 > 255.
    if (n.bitPattern) {
        // &HFFFF into a 16-bit signed integer is -1: the digits are the bit pattern.
        const long double max = std::ldexp(1.0L, r.bits) - 1;
        if (n.value > max) return DISP_E_OVERFLOW;
        auto bits = static_cast<unsigned long long>(n.value);
        if (r.isSigned && bits > static_cast<unsigned long long>(r.hi))
            *out = static_cast<long long>(bits) - (1LL << r.bits);
        else
            *out = static_cast<long long>(bits);
        return S_OK;
    }
    // 2.5 becomes 2 and 3.5 becomes 4. The range check comes after rounding, so "127.5" into VT_I1
    // becomes 128 and overflows.
    const long double rounded = std::nearbyint(n.value);  // ties to even
    if (rounded < static_cast<long double>(r.lo) || rounded > static_cast<long double>(r.hi))
        return DISP_E_OVERFLOW;
    *out = static_cast<long long>(rounded);
    return S_OK;
}

// The keywords match in any case after trimming. Anything else must parse as a number and is true
// when nonzero, unrounded: "0.4" is true, "0" is false and "abc" is a type mismatch.
HRESULT stringToBool(BSTR s, VARIANT_BOOL* out) noexcept {
    const std::u16string_view t = trim(bstrView(s));
    if (equalsNoCase(t, u"True") || equalsNoCase(t, u"#TRUE#")) {
        *out = VARIANT_TRUE;
        return S_OK;
    }
    if (equalsNoCase(t, u"False") || equalsNoCase(t, u"#FALSE#")) {
        *out = VARIANT_FALSE;
        return S_OK;
    }
    const auto n = parseNumber(t);
    if (!n) return DISP_E_TYPEMISMATCH;
    *out = n->value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// 24 chars hold any long long with its sign (at most 20) and the terminator. The ASCII digits
// widen one by one to char16_t.
BSTR decimalString(long long value) noexcept {
    char buf[24];
    const int len = std::snprintf(buf, sizeof buf, "%lld", value);
    char16_t wide[24];
    for (int i = 0; i < len; ++i) wide[i] = static_cast<char16_t>(buf[i]);
    return bstrAllocLen(wide, static_cast<UINT>(len));
}

// Asks an object for its value property (DISPID_VALUE).
HRESULT valueProperty(IDispatch* object, VARIANT* out) noexcept {
    // Invokes with no arguments, accepting either a property get or a method. A null object or any
    // failure is reported as a type mismatch.
    if (!object) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    variantInit(out);
    const HRESULT hr =
        object->Invoke(DISPID_VALUE, GUID_NULL, LOCALE_USER_DEFAULT,
                       DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, out, nullptr, nullptr);
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// Converts a non-array, non-reference value (src != dest, dest uninitialised) to vt.
HRESULT convertValue(VARIANT* dest, const VARIANT& src, USHORT flags, VARTYPE vt) noexcept {
    // dest is set to VT_EMPTY first and is written only on success, so on every failure it stays
    // empty.
    variantInit(dest);
    if (vt == VT_EMPTY) return S_OK;
    // Only empty or null sources become VT_NULL.
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY && src.vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        dest->vt = VT_NULL;
        return S_OK;
    }
    switch (src.vt) {
        case VT_NULL:
        case VT_ERROR:
            return DISP_E_TYPEMISMATCH;
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            // Between object types the result is a QueryInterface for the target interface, and
            // dest owns the reference it returns. A null object fails.
            if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
                if (!src.punkVal) return DISP_E_TYPEMISMATCH;
                const IID& iid = vt == VT_UNKNOWN ? IUnknown::iid : IDispatch::iid;
                void* p = nullptr;
                if (FAILED(src.punkVal->QueryInterface(iid, &p))) return DISP_E_TYPEMISMATCH;
                dest->vt = vt;
                dest->punkVal = static_cast<IUnknown*>(p);
                return S_OK;
            }
            // Any other target from an object goes through the IDispatch value property. IUnknown
            // sources, or VARIANT_NOVALUEPROP, give a mismatch.
            if (src.vt == VT_UNKNOWN || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
            Variant value;
            HRESULT hr = valueProperty(src.pdispVal, &value);
            if (FAILED(hr)) return hr;
            // The value property itself is not asked for its value again.
            return variantChangeType(dest, &value, flags | VARIANT_NOVALUEPROP, vt);
        }
        default:
            break;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;

    // From here src is empty, an integer, a boolean or a string.
    if (vt == VT_BSTR) {
        // Empty becomes an empty string, not null. Booleans become "True" or "False" with
        // VARIANT_ALPHABOOL and "-1" or "0" without it. A VT_UI4 of 4000000000 prints in full
        // because integerOf widens to long long.
        BSTR s;
        if (src.vt == VT_EMPTY)
            s = bstrAllocLen(nullptr, 0);
        else if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL))
            s = bstrAlloc(src.boolVal ? u"True" : u"False");
        else
            s = decimalString(integerOf(src));
        if (!s) return E_OUTOFMEMORY;
        dest->vt = VT_BSTR;
        dest->bstrVal = s;
        return S_OK;
    }
    // Strings go through stringToBool, and numbers are true when nonzero. Empty gives false.
    if (vt == VT_BOOL) {
        VARIANT_BOOL b;
        if (src.vt == VT_BSTR) {
            const HRESULT hr = stringToBool(src.bstrVal, &b);
            if (FAILED(hr)) return hr;
        } else {
            b = integerOf(src) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
        dest->vt = VT_BOOL;
        dest->boolVal = b;
        return S_OK;
    }
    if (!isIntegerType(vt)) return DISP_E_TYPEMISMATCH;
    long long value;
    // "&HFF" into VT_I1 gives -1, and "300" into VT_UI1 overflows.
    if (src.vt == VT_BSTR) {
        const auto n = parseNumber(bstrView(src.bstrVal));
        if (!n) return DISP_E_TYPEMISMATCH;
        const HRESULT hr = numberToInteger(*n, vt, &value);
        if (FAILED(hr)) return hr;
    } else if (src.vt == VT_BOOL) {
        value = src.boolVal;  // True is -1, and wraps into unsigned targets as automation does
    } else {
        // Integer sources keep their value only if it fits: VT_I4 -1 into VT_UI2 overflows. Empty
        // gives 0.
        value = integerOf(src);
        const Range r = rangeOf(vt);
        if (value < r.lo || value > r.hi) return DISP_E_OVERFLOW;
    }
    storeInteger(dest, vt, value);
    return S_OK;
}

}  // namespace

void variantInit(VARIANT* v) noexcept {
    if (!v) return;
    // Zeroing every byte makes each union member read as zero or null.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT variantClear(VARIANT* v) noexcept {
    if (!v) return E_INVALIDARG;
    // The type is checked before anything is released. A by-reference variant owns nothing, so it
    // is only reset. A locked array fails and leaves v untouched.
    if (!isValidType(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = safeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            bstrFree(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            if (v->punkVal) v->punkVal->Release();
        }
    }
    variantInit(v);
    return S_OK;
}

HRESULT variantCopy(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!isValidType(src->vt)) return DISP_E_BADVARTYPE;
    // The copy is completed before dest is cleared, so on any failure dest keeps its old value.
    // The struct is copied shallowly, then the owned parts are duplicated.
    VARIANT copy;
    variantInit(&copy);
    copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            const HRESULT hr = safeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR) {
            copy.bstrVal = bstrCopy(src->bstrVal);
            if (src->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
        } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
            if (copy.punkVal) copy.punkVal->AddRef();
        }
    }
    const HRESULT hr = variantClear(dest);
    if (FAILED(hr)) {
        variantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

// Non-reference sources just go to variantCopy. A reference is followed one level into a borrowed
// VARIANT. Scalars copy 1, 2 or 4 bytes into zeroed storage, so VT_I2 | VT_BYREF copies 2 bytes.
HRESULT variantCopyInd(VARIANT* dest, const VARIANT* src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) {
        if (dest == src) return S_OK;
        return variantCopy(dest, src);
    }
    if (!isValidType(src->vt)) return DISP_E_BADVARTYPE;
    if (!src->byref) return E_INVALIDARG;
    const VARTYPE vt = src->vt & ~VT_BYREF;
    VARIANT value;
    variantInit(&value);
    if (vt == VT_VARIANT) {
        if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;  // one level of reference only
        value = *src->pvarVal;
    } else {
        value.vt = vt;
        if (vt & VT_ARRAY)
            value.parray = *src->pparray;
        else if (vt == VT_BSTR)
            value.bstrVal = *src->pbstrVal;
        else if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
            value.punkVal = *src->ppunkVal;
        else
            std::memcpy(&value.lVal, src->byref,
                        vt == VT_I1 || vt == VT_UI1                    ? 1
                        : vt == VT_I2 || vt == VT_UI2 || vt == VT_BOOL ? 2
                                                                       : 4);
    }
    // `value` borrows the referenced storage; variantCopy makes the owned copy.
    VARIANT copy;
    variantInit(&copy);
    HRESULT hr = variantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    // dest is cleared only after the copy succeeded, so a failed copy leaves dest as it was.
    hr = variantClear(dest);
    if (FAILED(hr)) {
        variantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT variantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    // The target may be an array but never a reference, and the source may be either.
    if (!isValidType(vt) || (vt & VT_BYREF) || !isValidType(src->vt)) return DISP_E_BADVARTYPE;
    Variant value;
    // Copying the source first yields an independent value, so dest may be the same variant as
    // src.
    HRESULT hr = variantCopyInd(&value, src);
    if (FAILED(hr)) return hr;
    Variant result;
    if (value.vt == vt) {
        result = std::move(value);
    } else if ((value.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
        return DISP_E_TYPEMISMATCH;  // arrays convert only to themselves
    } else {
        hr = convertValue(&result, value, flags, vt);
        if (FAILED(hr)) return hr;
    }
    // dest is cleared only once the result exists; every earlier failure leaves dest unchanged.
    hr = variantClear(dest);
    if (FAILED(hr)) return hr;
    result.detachTo(dest);
    return S_OK;
}

// --- Variant ---------------------------------------------------------------------------------

Variant Variant::ofType(VARTYPE vt, LONG value) {
    // Booleans come from nonzero, and integer types narrow by cast: ofType(VT_UI1, 300) holds 44.
    // Any other type gives an empty variant.
    Variant v;
    if (vt == VT_BOOL)
        v.setBool(value != 0);
    else if (isIntegerType(vt))
        storeInteger(&v, vt, value);
    return v;
}

Variant Variant::error(SCODE code) noexcept {
    Variant v;
    v.vt = VT_ERROR;
    v.scode = code;
    return v;
}

// Each setter clears the old content first, so whatever it owned is released.
void Variant::setI4(LONG value) noexcept {
    clear();
    vt = VT_I4;
    lVal = value;
}

void Variant::setBool(bool value) noexcept {
    clear();
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Takes ownership of the string without copying it.
void Variant::setBstr(BSTR owned) noexcept {
    clear();
    vt = VT_BSTR;
    bstrVal = owned;
}

// The variant adds its own reference, so the caller keeps theirs.
void Variant::setUnknown(IUnknown* p) noexcept {
    clear();
    if (p) p->AddRef();
    vt = VT_UNKNOWN;
    punkVal = p;
}

void Variant::setDispatch(IDispatch* p) noexcept {
    clear();
    if (p) p->AddRef();
    vt = VT_DISPATCH;
    pdispVal = p;
}

// The element type is combined with VT_ARRAY, and the array is owned from here on.
void Variant::setArray(VARTYPE elementVt, SAFEARRAY* owned) noexcept {
    clear();
    vt = static_cast<VARTYPE>(VT_ARRAY | elementVt);
    parray = owned;
}

// A bitwise handoff: this variant is reset so it no longer releases anything. out's previous
// content is overwritten without being cleared.
void Variant::detachTo(VARIANT* out) noexcept {
    *out = *this;
    variantInit(this);
}

}  // namespace kova::com
