// The table of class objects registered by this process.
#include "class_table.h"

#include "kova/com/activation.h"

namespace kova::com::detail {

ClassTable& ClassTable::instance() {
    static ClassTable table;  // outlives the runtime's threads (see Runtime::Runtime)
    return table;
}

HRESULT ClassTable::add(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags,
                        DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!factory) return E_INVALIDARG;
    // A registration must name the in-process or the local-server context (or both); other bits
    // alone are rejected.
    if (!(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Duplicates are judged by CLSID alone, whatever the context or suspended state, so each CLSID
    // appears at most once.
    for (const auto& e : entries_)
        if (e.clsid == clsid) return CO_E_OBJISREG;
    // Cookies start at 1 and are not reused, so 0 never names a registration.
    const DWORD c = nextCookie_++;
    entries_.push_back(
        {c, clsid, ComPtr<IUnknown>(factory), clsctx, (flags & REGCLS_SUSPENDED) != 0});
    *cookie = c;
    return S_OK;
}

HRESULT ClassTable::revoke(DWORD cookie, CLSID* clsid, bool* endpoint) {
    ComPtr<IUnknown> dropped;  // released after the lock
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->cookie != cookie) continue;
        *clsid = it->clsid;
        *endpoint = !it->suspended && (it->clsctx & CLSCTX_LOCAL_SERVER);
        // Moving the factory into `dropped`, declared before the lock, makes its Release run only
        // after the mutex is unlocked. The endpoint flag above is read before the entry is erased.
        dropped = std::move(it->factory);
        entries_.erase(it);
        return S_OK;
    }
    return CO_E_OBJNOTREG;
}

std::vector<CLSID> ClassTable::resumeAll() {
    std::vector<CLSID> opened;
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        // Already active entries are skipped, so a second resume returns no CLSID and opens no
        // endpoint twice.
        if (!e.suspended) continue;
        e.suspended = false;
        // In-process-only entries become active too but have no endpoint to open.
        if (e.clsctx & CLSCTX_LOCAL_SERVER) opened.push_back(e.clsid);
    }
    return opened;
}

std::vector<CLSID> ClassTable::suspendAll() {
    std::vector<CLSID> closed;
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.suspended) continue;
        e.suspended = true;
        if (e.clsctx & CLSCTX_LOCAL_SERVER) closed.push_back(e.clsid);
    }
    return closed;
}

ComPtr<IUnknown> ClassTable::find(REFCLSID clsid, DWORD clsctx) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        // Suspended entries are invisible to activation until resumed.
        if (e.clsid != clsid || e.suspended) continue;
        // A local-server registration also serves this process's own in-process requests.
        if (e.clsctx & clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) return e.factory;
        // This covers an entry registered for local server only when the request asks for in
        // process only, where the shared-bits test above finds nothing. An in-process-only entry
        // never answers a local-server-only request.
        if ((e.clsctx & CLSCTX_LOCAL_SERVER) && (clsctx & CLSCTX_INPROC_SERVER)) return e.factory;
    }
    return nullptr;
}

}  // namespace kova::com::detail
