// IDispatch for dual interfaces, generated from a method table. An interface author lists each
// method once with its dispid and name; invocation converts the automation arguments (given
// last-first) to the C++ parameters, calls through the vtable and converts the results back.
//
//   struct ICfgItem : IDispatch {
//       static constexpr IID iid = guid("...");
//       static const DispatchTable<ICfgItem>& dispatchTable();
//       virtual HRESULT get_ItemName(BSTR* p) = 0;
//       ...
//   };
//   const DispatchTable<ICfgItem>& ICfgItem::dispatchTable() {
//       static const DispatchTable<ICfgItem> t{
//           disp::propGet<&ICfgItem::get_ItemName>(1, u"ItemName"),
//           disp::method<&ICfgAccess::CfgLock>(16, u"CfgLock"),             // [out] short*
//           disp::method<&ICfgAccess::CfgCommit>(12, u"CfgCommit", disp::Retval),
//           disp::method<&IAnnalist::hrLogVariant>(3, u"hrLogVariant", disp::optional(1)),
//       };
//       return t;
//   }
//   class CfgItem : public ComObject<CfgItem, Dispatch<ICfgItem>> { ... };
//
// Parameters: integers, BSTR, VARIANT and interface pointers by value are [in]; a pointer to
// one of those is [out] (the last one is [out,retval] when the entry says Retval; property gets
// always return their last parameter). Type information is not offered.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kova/com/dispatch.h"

namespace kova::com {

// A Method entry and a PropertyGet entry may share one dispid; find() picks between them by the
// Invoke flags.
enum class DispKind { Method, PropertyGet, PropertyPut };

namespace disp {
struct Options {
    bool retval = false;
    // These are counted from the end of the [in] parameters, so optional(1) makes only the last
    // one optional.
    int optionalCount = 0;           // trailing [in] parameters that may be left out
    // defaults[k] belongs to the k-th optional parameter, counted from the first optional one; any
    // past the fourth get 0, and BSTR, VARIANT and interface parameters ignore them.
    std::array<LONG, 4> defaults{};  // their values when left out (VARIANT ones get "missing")
};
inline constexpr Options Retval{.retval = true};
constexpr Options optional(int count, std::array<LONG, 4> defaults = {}, bool retval = false) {
    return Options{retval, count, defaults};
}
}  // namespace disp

// One decoded Invoke call, handed to the generated invokers.
struct DispCall {
    // Never null: invoke() substitutes an empty DISPPARAMS when the caller passes none.
    DISPPARAMS* params;
    VARIANT* result;
    // Never null: invoke() points it at a local when the caller passes none, so the slots may
    // always write the failing position.
    UINT* argErr;
    // When set, rgvarg[0] is the value being put and stands for the last [in] parameter.
    bool propertyPut;
};

template <class Itf>
struct DispEntry {
    DISPID id;
    std::u16string_view name;
    DispKind kind;
    disp::Options options;
    // An instantiation of detail::invokeMember for the member pointer the entry was made from.
    HRESULT (*invoke)(Itf* self, const DispCall& call, const disp::Options& options);
};

template <class Itf>
class DispatchTable {
  public:
    DispatchTable(std::initializer_list<DispEntry<Itf>> entries) : entries_(entries) {}

    // Names match ignoring ASCII case, and the first matching entry wins, so a get and a put under
    // the same name resolve to the id of whichever is listed first.
    HRESULT idOfName(std::u16string_view name, DISPID* id) const noexcept {
        for (const auto& e : entries_)
            if (sameName(e.name, name)) {
                *id = e.id;
                return S_OK;
            }
        *id = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT invoke(Itf* self, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* argErr) const {
        const DispEntry<Itf>* entry = find(id, flags);
        if (!entry) return DISP_E_MEMBERNOTFOUND;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (!params) params = &none;
        const bool put = entry->kind == DispKind::PropertyPut;
        if (put) {
            // A property put must carry exactly one named argument, and it must be
            // DISPID_PROPERTYPUT, which marks the value.
            if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
                params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
                return DISP_E_PARAMNOTOPTIONAL;
        } else if (params->cNamedArgs != 0) {
            return DISP_E_NONAMEDARGS;
        }
        // Arguments counted without an array to read them from are refused before any slot touches
        // rgvarg.
        if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
        UINT unused = 0;
        return entry->invoke(self, DispCall{params, result, argErr ? argErr : &unused, put},
                             entry->options);
    }

  private:
    // Only A to Z are folded; every other character, including non-ASCII, must match exactly, so
    // u"itemname" matches u"ItemName".
    static bool sameName(std::u16string_view a, std::u16string_view b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char16_t x = a[i], y = b[i];
            if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
            if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
            if (x != y) return false;
        }
        return true;
    }

    // When several entries of one kind share the id, the last one listed wins, because each match
    // overwrites the earlier one.
    const DispEntry<Itf>* find(DISPID id, WORD flags) const noexcept {
        const DispEntry<Itf>* get = nullptr;
        const DispEntry<Itf>* method = nullptr;
        const DispEntry<Itf>* put = nullptr;
        for (const auto& e : entries_) {
            if (e.id != id) continue;
            if (e.kind == DispKind::Method) method = &e;
            if (e.kind == DispKind::PropertyGet) get = &e;
            if (e.kind == DispKind::PropertyPut) put = &e;
        }
        // A put flag returns the put entry or null; it never falls back to a method or get.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return put;
        // The method entry wins for the method flag; when there is none, the next line lets the
        // method or get flag reach the get entry.
        if ((flags & DISPATCH_METHOD) && method) return method;
        // Script hosts call a property get with the method flag as well.
        if (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) return get ? get : nullptr;
        return nullptr;
    }

    std::vector<DispEntry<Itf>> entries_;
};

namespace detail {

// Only pointers to non-const members returning HRESULT match; any other member pointer leaves this
// undefined and fails to compile.
template <class T>
struct MemberFn;
template <class C, class... A>
struct MemberFn<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
};

template <class T>
inline constexpr bool kIsInterfacePtr =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

// How one C++ value type travels in a VARIANT.
template <class T>
struct AutoValue {
    // 64-bit integers are rejected at compile time.
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4,
                  "unsupported automation parameter type (use LONG for 32-bit integers)");
    // Chosen from size and signedness: short gives VT_I2, unsigned char gives VT_UI1, and any
    // 4-byte integer gives VT_I4 or VT_UI4.
    static constexpr VARTYPE vt = sizeof(T) == 1   ? (std::is_signed_v<T> ? VT_I1 : VT_UI1)
                                  : sizeof(T) == 2 ? (std::is_signed_v<T> ? VT_I2 : VT_UI2)
                                                   : (std::is_signed_v<T> ? VT_I4 : VT_UI4);
    struct Holder {
        Variant v;
        T get() const noexcept {
            // After load() has converted the argument to vt, this reads the union member that
            // matches it.
            switch (vt) {
                case VT_I1:
                    return static_cast<T>(v.cVal);
                case VT_UI1:
                    return static_cast<T>(v.bVal);
                case VT_I2:
                    return static_cast<T>(v.iVal);
                case VT_UI2:
                    return static_cast<T>(v.uiVal);
                case VT_I4:
                    return static_cast<T>(v.lVal);
                default:
                    return static_cast<T>(v.ulVal);
            }
        }
    };
    // A failed conversion goes back to Slot::load, which records the argument's position in
    // argErr.
    static HRESULT load(Holder& h, const VARIANT& arg) {
        return variantChangeType(&h.v, &arg, 0, vt);
    }
    static void fromDefault(Holder& h, LONG d) { h.v = Variant::ofType(vt, d); }
    static T empty() noexcept { return T{}; }
    // The value is widened to LONG and then built as a VARIANT of type vt.
    static void store(T value, VARIANT* out) noexcept {  // out is empty
        Variant::ofType(vt, static_cast<LONG>(value)).detachTo(out);
    }
    static void release(T&) noexcept {}
};

template <>
struct AutoValue<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    struct Holder {
        Variant v;
        BSTR get() const noexcept { return v.bstrVal; }
    };
    // The converted string is owned by the holder, so the method receives a pointer that stays
    // valid only until the call returns.
    static HRESULT load(Holder& h, const VARIANT& arg) {
        return variantChangeType(&h.v, &arg, 0, VT_BSTR);
    }
    // A left-out string parameter arrives as null, which means the empty string.
    static void fromDefault(Holder& h, LONG) { h.v.setBstr(nullptr); }
    static BSTR empty() noexcept { return nullptr; }
    // Ownership of the string the method produced passes to out.
    static void store(BSTR value, VARIANT* out) noexcept {
        out->vt = VT_BSTR;
        out->bstrVal = value;
    }
    // Frees an [out] string that was not handed to any destination.
    static void release(BSTR& s) noexcept {
        bstrFree(s);
        s = nullptr;
    }
};

template <>
struct AutoValue<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    struct Holder {
        Variant v;
        VARIANT get() const noexcept { return v; }  // a borrowed (bitwise) view
    };
    static HRESULT load(Holder& h, const VARIANT& arg) { return variantCopyInd(&h.v, &arg); }
    // This is the same "missing" marker that argumentFor treats as left out, so the method can
    // tell the case apart.
    static void fromDefault(Holder& h, LONG) { h.v = Variant::error(DISP_E_PARAMNOTFOUND); }
    static VARIANT empty() noexcept {
        VARIANT v;
        variantInit(&v);
        return v;
    }
    // A bitwise move: out takes over whatever the value owns.
    static void store(VARIANT value, VARIANT* out) noexcept { *out = value; }
    static void release(VARIANT& v) noexcept { variantClear(&v); }
};

template <class I>
requires std::is_base_of_v<IUnknown, I>
struct AutoValue<I*> {
    // The VARTYPE follows the interface's static type, so an [out] of an IDispatch-derived
    // interface is stored as VT_DISPATCH.
    static constexpr VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
    struct Holder {
        ComPtr<I> p;
        I* get() const noexcept { return p.get(); }
    };
    // The argument is accepted only as VT_UNKNOWN or VT_DISPATCH. A null pointer becomes a null
    // parameter. Any other interface is reached by QueryInterface, and a refusal becomes
    // DISP_E_TYPEMISMATCH.
    static HRESULT load(Holder& h, const VARIANT& arg) {
        Variant v;
        HRESULT hr = variantCopyInd(&v, &arg);
        if (FAILED(hr)) return hr;
        if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        if (!v.punkVal) return S_OK;
        if constexpr (std::is_same_v<I, IUnknown>) {
            // IUnknown needs no QueryInterface, so the pointer is taken as it is.
            h.p = v.punkVal;
            return S_OK;
        } else {
            hr = v.punkVal->QueryInterface(I::iid, h.p.putVoid());
            return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
        }
    }
    // A left-out interface parameter stays null.
    static void fromDefault(Holder&, LONG) {}
    static I* empty() noexcept { return nullptr; }
    static void store(I* value, VARIANT* out) noexcept {
        out->vt = vt;
        out->punkVal = value;  // hands over the reference
    }
    // Drops the reference of an [out] interface that was not handed over.
    static void release(I*& p) noexcept {
        if (p) p->Release();
        p = nullptr;
    }
};

// Finds the VARIANT that carries parameter `index` (natural order) of a call with `inCount`
// [in] parameters, or null when the caller left it out.
inline VARIANT* argumentFor(const DispCall& call, std::size_t index, std::size_t inCount,
                            UINT* position) {
    // The value of a property put always sits in rgvarg[0], whatever the other arguments.
    DISPPARAMS& p = *call.params;
    if (call.propertyPut && index + 1 == inCount) {
        *position = 0;
        return &p.rgvarg[0];
    }
    // Named arguments do not count as positional; for a put with cArgs 2 and cNamedArgs 1 there is
    // one positional argument, index 0 at rgvarg[1], and the value at rgvarg[0].
    const std::size_t positional = p.cArgs - p.cNamedArgs;
    if (index >= positional) return nullptr;
    *position = static_cast<UINT>(p.cArgs - 1 - index);
    VARIANT* v = &p.rgvarg[*position];
    if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) return nullptr;  // "missing"
    return v;
}

// One parameter of a generated invoker.
template <class P>
struct Slot {
    // [in] by value (integers, BSTR, VARIANT, interface pointers)
    using Auto = AutoValue<P>;
    // Owns the converted argument for the length of the call; its destructor frees it afterwards.
    typename Auto::Holder holder;

    HRESULT load(const DispCall& call, std::size_t index, std::size_t inCount,
                 const disp::Options& o) {
        UINT position = 0;
        VARIANT* arg = argumentFor(call, index, inCount, &position);
        if (!arg) {
            // With inCount 3 and optionalCount 1, firstOptional is 2: a missing index 2 gets
            // defaults[0], and a missing index 0 or 1 fails the whole call.
            const std::size_t firstOptional = inCount - static_cast<std::size_t>(o.optionalCount);
            if (index < firstOptional) return DISP_E_PARAMNOTOPTIONAL;
            const std::size_t k = index - firstOptional;
            Auto::fromDefault(holder, k < o.defaults.size() ? o.defaults[k] : 0);
            return S_OK;
        }
        const HRESULT hr = Auto::load(holder, *arg);
        // The position reported is the index into the last-first rgvarg, not the parameter number.
        if (FAILED(hr)) *call.argErr = position;
        return hr;
    }
    P arg() { return holder.get(); }
    // [in] slots hand nothing back; the holder's destructor releases the converted value.
    void finish(const DispCall&, std::size_t, std::size_t, bool, bool) {}
    static constexpr bool kIn = true;
};

// Pointers that are not BSTR and not interface pointers are [out]: LONG*, BSTR*, VARIANT* and I**
// are examples, while BSTR and I* stay [in] in the primary template.
template <class T>
requires(!std::is_same_v<T*, BSTR> && !kIsInterfacePtr<T*>) struct Slot<T*> {
    // [out] (or [out,retval]): the method fills a temporary that is handed over afterwards.
    using Auto = AutoValue<T>;
    // Starts empty, so the method sees an initialized [out] and an unused one can be released
    // safely.
    T value = Auto::empty();
    VARIANT* target = nullptr;

    HRESULT load(const DispCall& call, std::size_t index, std::size_t inCount,
                 const disp::Options&) {
        UINT position = 0;
        // The retval slot, at index inCount, has no caller argument; any other [out] receives its
        // value only if the caller passed that argument by reference.
        target = index < inCount ? argumentFor(call, index, inCount, &position) : nullptr;
        return S_OK;
    }
    T* arg() { return &value; }
    // The value goes to the result when this is the retval slot and the call succeeded, or to the
    // caller's by-reference argument; otherwise it is released, including every [out] of a failed
    // call.
    void finish(const DispCall& call, std::size_t, std::size_t, bool retval, bool ok) {
        VARIANT* out = nullptr;
        if (ok && retval && call.result) {
            variantClear(call.result);
            out = call.result;
        } else if (ok && target && (target->vt & VT_BYREF)) {
            const VARTYPE base = target->vt & ~VT_BYREF;
            if (base == VT_VARIANT) {
                variantClear(target->pvarVal);
                out = target->pvarVal;
            } else if (base == Auto::vt && Auto::vt != VT_VARIANT) {
                // Replace the caller's value in place, freeing what it held.
                VARIANT old;
                variantInit(&old);
                old.vt = base;
                std::memcpy(&old.lVal, target->byref, sizeof(T));
                variantClear(&old);
                std::memcpy(target->byref, &value, sizeof(T));
                // Ownership now lies with the caller's storage, so nothing is released later.
                value = Auto::empty();
                return;
            }
        }
        if (out) {
            Auto::store(value, out);
            value = Auto::empty();
        } else {
            Auto::release(value);
        }
    }
    static constexpr bool kIn = false;
};

template <auto Pm, class Itf, class... A, std::size_t... I>
HRESULT invokeWith(Itf* self, const DispCall& call, const disp::Options& o, std::tuple<A...>*,
                   std::index_sequence<I...>) {
    constexpr std::size_t n = sizeof...(A);
    // Decides at compile time whether the last parameter is an [out] slot, the only one that can
    // be the retval.
    constexpr bool lastIsOut = [] {
        if constexpr (n == 0)
            return false;
        else
            return !Slot<std::tuple_element_t<n - 1, std::tuple<A...>>>::kIn;
    }();
    // Retval only applies when the last parameter is [out]; property gets force o.retval, but a
    // get whose last parameter is [in] has no retval.
    const bool retval = o.retval && lastIsOut;
    const std::size_t inCount = retval ? n - 1 : n;
    // The value of a put is counted as given: cArgs 1 with cNamedArgs 1 gives 0 + 1 = 1.
    const std::size_t given =
        call.params->cArgs - call.params->cNamedArgs + (call.propertyPut ? 1 : 0);
    // Too many arguments fail here; too few are judged slot by slot against the optional count.
    if (given > inCount) return DISP_E_BADPARAMCOUNT;
    std::tuple<Slot<A>...> slots;
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? std::get<I>(slots).load(call, I, inCount, o) : hr), ...);
    if (FAILED(hr)) return hr;
    hr = (self->*Pm)(std::get<I>(slots).arg()...);
    (std::get<I>(slots).finish(call, I, inCount, retval && I + 1 == n, SUCCEEDED(hr)), ...);
    // The method's own HRESULT is returned unchanged.
    return hr;
}

template <auto Pm>
HRESULT invokeMember(typename MemberFn<decltype(Pm)>::Class* self, const DispCall& call,
                     const disp::Options& o) {
    using Args = typename MemberFn<decltype(Pm)>::Args;
    return invokeWith<Pm>(self, call, o, static_cast<Args*>(nullptr),
                          std::make_index_sequence<std::tuple_size_v<Args>>{});
}

}  // namespace detail

namespace disp {
template <auto Pm>
DispEntry<typename detail::MemberFn<decltype(Pm)>::Class> method(DISPID id,
                                                                 std::u16string_view name,
                                                                 Options o = {}) {
    return {id, name, DispKind::Method, o, &detail::invokeMember<Pm>};
}
template <auto Pm>
DispEntry<typename detail::MemberFn<decltype(Pm)>::Class> propGet(DISPID id,
                                                                  std::u16string_view name,
                                                                  Options o = {}) {
    // A property get always returns through its last parameter, whatever options the caller
    // passed.
    o.retval = true;
    return {id, name, DispKind::PropertyGet, o, &detail::invokeMember<Pm>};
}
template <auto Pm>
DispEntry<typename detail::MemberFn<decltype(Pm)>::Class> propPut(DISPID id,
                                                                  std::u16string_view name) {
    // Puts take no options, so none of their parameters can be left out.
    return {id, name, DispKind::PropertyPut, Options{}, &detail::invokeMember<Pm>};
}
}  // namespace disp

// Implements IDispatch for the dual interface Itf from Itf::dispatchTable().
template <class Itf>
struct Dispatch : Itf {
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID riid, OLECHAR** names, UINT count, LCID, DISPID* ids) override {
        // Only the default interface id is served, here and in Invoke.
        if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids) return E_POINTER;
        if (count == 0) return E_INVALIDARG;
        // Only the member name is resolved; a null name is looked up as the empty string.
        HRESULT hr = Itf::dispatchTable().idOfName(
            names[0] ? std::u16string_view(names[0]) : std::u16string_view(), &ids[0]);
        // Parameter names are not known: named arguments are not offered.
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            // Any parameter names make the whole lookup return DISP_E_UNKNOWNNAME, even when the
            // member name itself was found.
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argErr) override {
        if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // The locale and EXCEPINFO are ignored, so failures are reported only through the returned
        // HRESULT and argErr.
        return Itf::dispatchTable().invoke(this, id, flags, params, result, argErr);
    }
};

}  // namespace kova::com
