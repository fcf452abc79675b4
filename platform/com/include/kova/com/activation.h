// Creating objects: by CLSID or ProgID, in this process (a class object registered here, or an
// in-process server library named under InprocServer32) or in a local server process named
// under LocalServer32, which is started when it is not running. Unloading libraries that say
// they can unload.
#pragma once

#include <chrono>
#include <string_view>

#include "kova/com/registration.h"
#include "kova/com/unknown.h"

namespace kova::com {

enum : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER,
};

// The class object of `clsid`. Looks in this order, as far as `clsctx` allows: class objects
// registered in this process (registerClassObject), the InprocServer32 library, the local
// server. REGDB_E_CLASSNOTREG when none is registered; CO_E_DLLNOTFOUND / CO_E_ERRORINDLL when
// the library cannot be loaded or lacks its entry points; CO_E_SERVER_EXEC_FAILURE when the
// local server does not come up in time or ends first.
HRESULT getClassObject(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv);

// getClassObject, then IClassFactory::CreateInstance. Aggregation is not offered.
HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);

template <Interface I>
HRESULT createInstance(REFCLSID clsid, ComPtr<I>* out, DWORD clsctx = CLSCTX_ALL) {
    if (!out) return E_POINTER;
    return createInstance(clsid, nullptr, clsctx, I::iid, out->putVoid());
}

// By ProgID or by "{CLSID}" text.
template <Interface I>
HRESULT createInstance(std::string_view progId, ComPtr<I>* out, DWORD clsctx = CLSCTX_ALL) {
    if (!out) return E_POINTER;
    CLSID clsid;
    const HRESULT hr = clsidFromString(progId, &clsid);
    if (FAILED(hr)) return hr;
    return createInstance(clsid, nullptr, clsctx, I::iid, out->putVoid());
}

// Unloads every in-process server library whose can-unload entry point answers S_OK.
void freeUnusedLibraries();

// How long activation waits for a local server it started to register its class objects
// (default 30 s, or the environment's KOVA_COM_START_TIMEOUT_MS when it holds a positive number
// of milliseconds up to a day). Process-wide. A server that has not come up by then is ended.
void setServerStartTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds serverStartTimeout();

}  // namespace kova::com
