// Client-side helpers for late-bound calls: natural argument order in, automation order out.
#include "kova/com/dispatch.h"

#include <algorithm>
#include <vector>

namespace kova::com {

// Arguments come in natural order and are copied bitwise into a local vector, so the caller still
// owns them. For example, {a, b, c} goes out as rgvarg {c, b, a}.
HRESULT invokeById(IDispatch* target, DISPID id, WORD flags, std::initializer_list<VARIANT> args,
                   VARIANT* result) {
    if (!target) return E_POINTER;
    // Automation passes the last argument first.
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Automation requires property puts to carry one named argument, DISPID_PROPERTYPUT, which
    // names rgvarg[0]: after the reversal, that is the last natural argument, the value being
    // assigned.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    UINT argErr = 0;
    // The index of the bad argument and the exception info are not reported back to the caller.
    return target->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                          &argErr);
}

HRESULT invokeByName(IDispatch* target, std::u16string_view name, WORD flags,
                     std::initializer_list<VARIANT> args, VARIANT* result) {
    if (!target) return E_POINTER;
    // The name is copied because GetIDsOfNames takes non-const OLECHAR pointers and a string_view
    // need not be null-terminated.
    std::u16string text(name);
    OLECHAR* names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = target->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // A lookup failure is returned unchanged and nothing is invoked.
    if (FAILED(hr)) return hr;
    return invokeById(target, id, flags, args, result);
}

}  // namespace kova::com
