// The process's registered class objects (what registerClassObject fills): looked up by
// in-process activation and by the server side of out-of-process activation. Internal.
#pragma once

#include <mutex>
#include <vector>

#include "kova/com/server.h"

namespace kova::com::detail {

class ClassTable {
  public:
    static ClassTable& instance();

    HRESULT add(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags, DWORD* cookie);
    // *endpoint is set when the entry was an active local-server registration (its endpoint
    // must close).
    HRESULT revoke(DWORD cookie, CLSID* clsid, bool* endpoint);
    // Marks every suspended entry active and returns the CLSIDs of local-server entries that
    // became active (their endpoints must open).
    std::vector<CLSID> resumeAll();
    // Marks every active entry suspended and returns the local-server CLSIDs that were active.
    std::vector<CLSID> suspendAll();

    // The active class object for `clsid` usable from `clsctx`; null when there is none.
    ComPtr<IUnknown> find(REFCLSID clsid, DWORD clsctx) const;

  private:
    struct Entry {
        DWORD cookie;
        CLSID clsid;
        ComPtr<IUnknown> factory;
        DWORD clsctx;
        bool suspended;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    DWORD nextCookie_ = 1;        // guarded by mutex_
};

}  // namespace kova::com::detail
