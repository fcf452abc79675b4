// For in-process server libraries: the four entry points a library exports (register,
// unregister, get class object, can unload now) and helpers to implement them. Build such a
// library with kova_add_inproc_server() so that its copy of the runtime stays private to it.
//
//   KOVA_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
//       static const kova::com::inproc::ClassEntry classes[] = {
//           kova::com::inproc::entry<CfgAccess>(CLSID_CfgAccess)};
//       return kova::com::inproc::getClassObject(classes, clsid, iid, ppv);
//   }
//   KOVA_COM_EXPORT HRESULT DllCanUnloadNow() { return kova::com::inproc::canUnloadNow(); }
#pragma once

#include <span>
#include <string>

#include "kova/com/object.h"

#define KOVA_COM_EXPORT extern "C" __attribute__((visibility("default")))

KOVA_COM_EXPORT kova::com::HRESULT DllRegisterServer();
KOVA_COM_EXPORT kova::com::HRESULT DllUnregisterServer();
KOVA_COM_EXPORT kova::com::HRESULT DllGetClassObject(kova::com::REFCLSID clsid,
                                                     kova::com::REFIID riid, void** ppv);
KOVA_COM_EXPORT kova::com::HRESULT DllCanUnloadNow();

namespace kova::com::inproc {

inline constexpr char kRegisterServerSymbol[] = "DllRegisterServer";
inline constexpr char kUnregisterServerSymbol[] = "DllUnregisterServer";
inline constexpr char kGetClassObjectSymbol[] = "DllGetClassObject";
inline constexpr char kCanUnloadNowSymbol[] = "DllCanUnloadNow";

using RegisterServerFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// The absolute path of the library (or executable) this code is linked into; what its register
// entry point writes under InprocServer32.
std::string modulePath();

// S_OK when no object of this library lives and no server lock is held, else S_FALSE.
HRESULT canUnloadNow();

struct ClassEntry {
    CLSID clsid;
    ComPtr<IClassFactory> (*makeFactory)();
};
template <class T>
ClassEntry entry(const CLSID& clsid) {
    return {clsid, [] { return ComPtr<IClassFactory>(ClassFactory<T>::create()); }};
}

// Hands out the factory of the class `clsid` from `classes`; CLASS_E_CLASSNOTAVAILABLE when
// the library does not have it.
HRESULT getClassObject(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID riid,
                       void** ppv);

}  // namespace kova::com::inproc
