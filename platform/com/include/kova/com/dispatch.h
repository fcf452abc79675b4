// Late-bound calls: DISPPARAMS, EXCEPINFO, the reserved dispids and flags, and invokeDispatch, a
// helper for clients that call IDispatch::Invoke with arguments in natural order. Objects that
// implement IDispatch from a method table use dispatch_table.h.
#pragma once

#include <initializer_list>
#include <string_view>

#include "kova/com/variant.h"

namespace kova::com {

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

enum : WORD {
    DISPATCH_METHOD = 0x1,
    DISPATCH_PROPERTYGET = 0x2,
    DISPATCH_PROPERTYPUT = 0x4,
    DISPATCH_PROPERTYPUTREF = 0x8,
};

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Arguments of Invoke, in reverse order: rgvarg[0] is the LAST argument.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Looks `name` up with GetIDsOfNames and invokes it with `args` given in natural (first to last)
// order; the helper reverses them as automation requires. `result` may be null.
HRESULT invokeByName(IDispatch* target, std::u16string_view name, WORD flags,
                     std::initializer_list<VARIANT> args, VARIANT* result);
HRESULT invokeById(IDispatch* target, DISPID id, WORD flags, std::initializer_list<VARIANT> args,
                   VARIANT* result);

}  // namespace kova::com
