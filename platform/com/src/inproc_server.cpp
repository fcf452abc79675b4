// Helpers for in-process server libraries: their own path, unload test, class object table.
#include "kova/com/inproc_server.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace kova::com::inproc {

std::string modulePath() {
    Dl_info info{};
    // Any address inside this binary's copy of the runtime names the binary.
    if (!::dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

HRESULT canUnloadNow() {
    return module().lockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT getClassObject(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID riid,
                       void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const auto& c : classes) {
        if (c.clsid != clsid) continue;
        ComPtr<IClassFactory> factory = c.makeFactory();
        if (!factory) return E_OUTOFMEMORY;
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace kova::com::inproc
