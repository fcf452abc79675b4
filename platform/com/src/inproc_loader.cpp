// The cache of loaded in-process server libraries.
#include "inproc_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "kova/com/inproc_server.h"

namespace kova::com::detail {
namespace {

struct Library {
    void* handle = nullptr;
    inproc::GetClassObjectFn getClassObject = nullptr;
    inproc::CanUnloadNowFn canUnloadNow = nullptr;
};

class LibraryCache {
  public:
    static LibraryCache& instance() {
        static LibraryCache cache;
        return cache;
    }

    // Loading, asking for the class object and unloading are serialised, so a library is never
    // unloaded between handing out a class object and its first use here.
    HRESULT classObject(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
        std::lock_guard lock(mutex_);
        return classObjectLocked(path, clsid, riid, ppv);
    }

    HRESULT createInstance(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
        std::lock_guard lock(mutex_);
        ComPtr<IClassFactory> factory;
        const HRESULT hr = classObjectLocked(path, clsid, IClassFactory::iid, factory.putVoid());
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, riid, ppv);
    }

  private:
    HRESULT classObjectLocked(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
        Library* lib = nullptr;
        if (auto it = libraries_.find(path); it != libraries_.end()) {
            lib = &it->second;
        } else {
            Library loaded;
            const HRESULT hr = load(path, &loaded);
            if (FAILED(hr)) return hr;
            lib = &libraries_.emplace(path, loaded).first->second;
        }
        return lib->getClassObject(clsid, riid, ppv);
    }

  public:
    void freeUnused() {
        std::lock_guard lock(mutex_);
        for (auto it = libraries_.begin(); it != libraries_.end();) {
            if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
                ::dlclose(it->second.handle);
                it = libraries_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    static HRESULT load(const std::string& path, Library* lib) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return CO_E_DLLNOTFOUND;
        // Local symbols: each server library keeps its own runtime and objects.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return CO_E_ERRORINDLL;
        lib->handle = handle;
        lib->getClassObject = reinterpret_cast<inproc::GetClassObjectFn>(
            ::dlsym(handle, inproc::kGetClassObjectSymbol));
        lib->canUnloadNow =
            reinterpret_cast<inproc::CanUnloadNowFn>(::dlsym(handle, inproc::kCanUnloadNowSymbol));
        if (!lib->getClassObject) {
            ::dlclose(handle);
            return CO_E_ERRORINDLL;
        }
        return S_OK;
    }

    std::mutex mutex_;
    // Libraries stay loaded at process exit: objects of theirs may still be referenced then.
    std::map<std::string, Library> libraries_;  // guarded by mutex_
};

}  // namespace

HRESULT inprocClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    return LibraryCache::instance().classObject(path, clsid, riid, ppv);
}

HRESULT inprocCreateInstance(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    return LibraryCache::instance().createInstance(path, clsid, riid, ppv);
}

void freeUnusedInprocLibraries() {
    LibraryCache::instance().freeUnused();
}

}  // namespace kova::com::detail
