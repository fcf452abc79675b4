// Activation by CLSID: this process's class objects, then the in-process server library, then
// the local server.
#include "kova/com/activation.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "class_table.h"
#include "inproc_loader.h"
#include "rpc/remote_activation.h"

namespace kova::com {
namespace {

// 30 s unless KOVA_COM_START_TIMEOUT_MS gives another positive number of milliseconds.
long long initialStartTimeoutMs() {
    const char* text = std::getenv("KOVA_COM_START_TIMEOUT_MS");
    long long ms = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const auto [at, ec] = std::from_chars(text, end, ms);
        // Accepts the variable only when the whole text parses as a decimal number above 0 and at
        // most one day (86,400,000 ms). For example, "1500" gives 1500, while "15s" fails the at
        // == end test and "0" fails the range, so both fall back to 30000.
        if (ec == std::errc() && at == end && ms > 0 && ms <= 24LL * 3600 * 1000) return ms;
    }
    return 30000;
}

// Read from the environment once, at static initialisation; atomic so that a setServerStartTimeout
// call on one thread is seen by serverStartTimeout on any other.
std::atomic<long long> gStartTimeoutMs{initialStartTimeoutMs()};

// Where the class lives, as far as `clsctx` allows; S_FALSE when no server kind applies.
HRESULT locate(REFCLSID clsid, DWORD clsctx, std::string* inprocPath, std::string* localCommand) {
    // A lookup that answers "not registered" leaves the result alone, but any other failure
    // replaces it, and a local-server failure overwrites an in-process one. The first S_OK wins,
    // so an in-process hit returns with only *inprocPath filled.
    HRESULT result = REGDB_E_CLASSNOTREG;
    if (clsctx & CLSCTX_INPROC_SERVER) {
        const HRESULT hr = inprocServerPath(clsid, inprocPath);
        if (hr == S_OK) return S_OK;
        if (hr != REGDB_E_CLASSNOTREG) result = hr;
    }
    if (clsctx & CLSCTX_LOCAL_SERVER) {
        const HRESULT hr = localServerCommand(clsid, localCommand);
        if (hr == S_OK) return S_OK;
        if (hr != REGDB_E_CLASSNOTREG) result = hr;
    }
    return result;
}

}  // namespace

HRESULT getClassObject(REFCLSID clsid, DWORD clsctx, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // This process's own registrations come first; find skips suspended entries, so a suspended
    // class falls through to the library and local-server lookups.
    if (auto local = detail::ClassTable::instance().find(clsid, clsctx))
        return local->QueryInterface(riid, ppv);
    std::string path, command;
    const HRESULT hr = locate(clsid, clsctx, &path, &command);
    if (FAILED(hr)) return hr;
    // A filled path means the in-process lookup succeeded; otherwise the local-server command is
    // used.
    if (!path.empty()) return detail::inprocClassObject(path, clsid, riid, ppv);
    return detail::remoteGetClassObject(clsid, command, riid, ppv);
}

HRESULT createInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused before any lookup, whichever server would have answered.
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    if (auto local = detail::ClassTable::instance().find(clsid, clsctx)) {
        // A registered object without IClassFactory ends the call with its QueryInterface error;
        // the library and local server are not tried then.
        HRESULT hr = local->QueryInterface(IClassFactory::iid, factory.putVoid());
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, riid, ppv);
    }
    std::string path, command;
    HRESULT hr = locate(clsid, clsctx, &path, &command);
    if (FAILED(hr)) return hr;
    if (path.empty()) return detail::remoteCreateInstance(clsid, command, riid, ppv);
    return detail::inprocCreateInstance(path, clsid, riid, ppv);
}

void freeUnusedLibraries() {
    detail::freeUnusedInprocLibraries();
}

void setServerStartTimeout(std::chrono::milliseconds timeout) {
    // Stores the count as given, without the range check applied to the environment variable.
    gStartTimeoutMs.store(timeout.count());
}

std::chrono::milliseconds serverStartTimeout() {
    return std::chrono::milliseconds(gStartTimeoutMs.load());
}

}  // namespace kova::com
