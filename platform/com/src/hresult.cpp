// Names of the HRESULT values for logs and test failure messages.
#include "kova/com/hresult.h"

#include <cstdio>

namespace kova::com {

std::string hresultName(HRESULT hr) {
    struct Entry {
        HRESULT value;
        const char* name;
    };
#define KOVA_HR(x) \
    { x, #x }
    // This is a linear scan of a fixed table; the macro pairs each constant with its own spelling,
    // so the name always matches the value it was built from.
    static constexpr Entry kNames[] = {
        KOVA_HR(S_OK),
        KOVA_HR(S_FALSE),
        KOVA_HR(E_NOTIMPL),
        KOVA_HR(E_NOINTERFACE),
        KOVA_HR(E_POINTER),
        KOVA_HR(E_ABORT),
        KOVA_HR(E_FAIL),
        KOVA_HR(E_UNEXPECTED),
        KOVA_HR(E_ACCESSDENIED),
        KOVA_HR(E_HANDLE),
        KOVA_HR(E_OUTOFMEMORY),
        KOVA_HR(E_INVALIDARG),
        KOVA_HR(CLASS_E_NOAGGREGATION),
        KOVA_HR(CLASS_E_CLASSNOTAVAILABLE),
        KOVA_HR(REGDB_E_READREGDB),
        KOVA_HR(REGDB_E_WRITEREGDB),
        KOVA_HR(REGDB_E_KEYMISSING),
        KOVA_HR(REGDB_E_CLASSNOTREG),
        KOVA_HR(CONNECT_E_NOCONNECTION),
        KOVA_HR(CONNECT_E_ADVISELIMIT),
        KOVA_HR(CONNECT_E_CANNOTCONNECT),
        KOVA_HR(CO_E_CLASSSTRING),
        KOVA_HR(CO_E_DLLNOTFOUND),
        KOVA_HR(CO_E_ERRORINDLL),
        KOVA_HR(CO_E_OBJNOTREG),
        KOVA_HR(CO_E_OBJISREG),
        KOVA_HR(CO_E_SERVER_EXEC_FAILURE),
        KOVA_HR(CO_E_SERVER_STOPPING),
        KOVA_HR(RPC_E_CALL_CANCELED),
        KOVA_HR(RPC_E_INVALID_DATA),
        KOVA_HR(RPC_E_SERVERFAULT),
        KOVA_HR(RPC_E_INVALIDMETHOD),
        KOVA_HR(RPC_E_DISCONNECTED),
        KOVA_HR(RPC_E_ACCESS_DENIED),
        KOVA_HR(DISP_E_UNKNOWNINTERFACE),
        KOVA_HR(DISP_E_MEMBERNOTFOUND),
        KOVA_HR(DISP_E_PARAMNOTFOUND),
        KOVA_HR(DISP_E_TYPEMISMATCH),
        KOVA_HR(DISP_E_UNKNOWNNAME),
        KOVA_HR(DISP_E_NONAMEDARGS),
        KOVA_HR(DISP_E_BADVARTYPE),
        KOVA_HR(DISP_E_EXCEPTION),
        KOVA_HR(DISP_E_OVERFLOW),
        KOVA_HR(DISP_E_BADINDEX),
        KOVA_HR(DISP_E_ARRAYISLOCKED),
        KOVA_HR(DISP_E_BADPARAMCOUNT),
        KOVA_HR(DISP_E_PARAMNOTOPTIONAL),
        KOVA_HR(DISP_E_NOTACOLLECTION),
    };
#undef KOVA_HR
    // CONNECT_E_* and SELFREG_E_* share numbers; the first name listed wins.
    for (const auto& e : kNames)
        if (e.value == hr) return e.name;
    // "0x" plus 8 hex digits plus the terminator needs 11 bytes. For example, an unlisted hr of -1
    // prints as "0xFFFFFFFF".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace kova::com
