// HRESULT values of the component runtime, with the numbers clients and servers compare against.
// Only constants here; converting them to text is hresultName() for logs and test messages.
#pragma once

#include <string>

#include "kova/com/types.h"

namespace kova::com {

namespace detail {
// Takes the code in its usual unsigned hex spelling and casts it to HRESULT once, so each constant
// below reads like its published number; every failure code here has the top bit set.
constexpr HRESULT hr(std::uint32_t v) noexcept {
    return static_cast<HRESULT>(v);
}
}  // namespace detail

// S_OK and S_FALSE are both success codes. S_FALSE means the call worked but did less than asked,
// as when Enumerator::Next is asked for 5 items with 3 left and returns 3, or when Skip runs past
// the end.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = detail::hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = detail::hr(0x80004002);
// Returned by the enumerator's Next and Clone when a required out pointer is null, before any lock
// is taken.
inline constexpr HRESULT E_POINTER = detail::hr(0x80004003);
inline constexpr HRESULT E_ABORT = detail::hr(0x80004004);
inline constexpr HRESULT E_FAIL = detail::hr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = detail::hr(0x8000FFFF);
// These four equal hresultFromWin32 of Win32 codes 5, 6, 0xE and 0x57; for example, 0x57 gives
// 0x80070057.
inline constexpr HRESULT E_ACCESSDENIED = detail::hr(0x80070005);
inline constexpr HRESULT E_HANDLE = detail::hr(0x80070006);
// Also what a stub returns, without making the call, when an out array would exceed 16 MiB: with
// 8-byte elements, that is any capacity over 2,097,152.
inline constexpr HRESULT E_OUTOFMEMORY = detail::hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = detail::hr(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = detail::hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = detail::hr(0x80040111);
// What getClassObject returns for a CLSID that the library's class table lacks.
inline constexpr HRESULT CLASS_E_NOTLICENSED = detail::hr(0x80040112);

inline constexpr HRESULT REGDB_E_READREGDB = detail::hr(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = detail::hr(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = detail::hr(0x80040152);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = detail::hr(0x80040153);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = detail::hr(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = detail::hr(0x80040155);

// The connection-point and self-registration codes reuse the same two numbers, so which meaning
// applies depends on the call that returned it.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = detail::hr(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = detail::hr(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = detail::hr(0x80040202);
inline constexpr HRESULT SELFREG_E_TYPELIB = detail::hr(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = detail::hr(0x80040201);

inline constexpr HRESULT CO_E_NOTINITIALIZED = detail::hr(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = detail::hr(0x800401F3);
inline constexpr HRESULT CO_E_APPNOTFOUND = detail::hr(0x800401F5);
inline constexpr HRESULT CO_E_DLLNOTFOUND = detail::hr(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = detail::hr(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTREG = detail::hr(0x800401FB);
inline constexpr HRESULT CO_E_OBJISREG = detail::hr(0x800401FC);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = detail::hr(0x80080005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = detail::hr(0x80080008);

inline constexpr HRESULT RPC_E_CALL_CANCELED = detail::hr(0x80010002);
inline constexpr HRESULT RPC_E_SERVER_DIED = detail::hr(0x80010007);
// Marshalling's malformed marker: a stub answering it closes the connection, and a proxy returns
// it after reporting a reply that did not decode.
inline constexpr HRESULT RPC_E_INVALID_DATA = detail::hr(0x8001000F);
inline constexpr HRESULT RPC_E_SERVERFAULT = detail::hr(0x80010105);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = detail::hr(0x80010107);
// One of the transport results ProxyChannel::invoke gives when no reply arrives; the proxy then
// decodes no out values.
inline constexpr HRESULT RPC_E_DISCONNECTED = detail::hr(0x80010108);
inline constexpr HRESULT RPC_E_ACCESS_DENIED = detail::hr(0x8001011B);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = detail::hr(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = detail::hr(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = detail::hr(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = detail::hr(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = detail::hr(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = detail::hr(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = detail::hr(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = detail::hr(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = detail::hr(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = detail::hr(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = detail::hr(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = detail::hr(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = detail::hr(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = detail::hr(0x8002000F);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = detail::hr(0x80020011);

// A Win32 error code as an HRESULT (FACILITY_WIN32); 0 stays S_OK.
constexpr HRESULT hresultFromWin32(std::uint32_t code) noexcept {
    // Only the low 16 bits survive, ORed with 0x80070000: code 5 gives 0x80070005
    // (E_ACCESSDENIED), and 0x10005 gives the same value.
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// "S_OK", "E_FAIL", ... for the values above, otherwise "0x%08X".
std::string hresultName(HRESULT hr);

}  // namespace kova::com
