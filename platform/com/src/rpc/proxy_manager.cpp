// Proxy managers: identity, interface proxies created on demand, reference counting.
#include "rpc/proxy_manager.h"

#include "rpc/connection.h"

namespace kova::com::rpc {

ProxyManager::ProxyManager(std::shared_ptr<Connection> connection, std::uint64_t id)
    : connection_(std::move(connection)), id_(id) {}

ProxyManager::~ProxyManager() = default;

// The decrement, and whatever follows when the count runs out, is left to the connection; its
// result is returned as the count.
ULONG ProxyManager::Release() {
    return connection_->releaseProxy(this);
}

HRESULT ProxyManager::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown and kIid both yield the manager itself, so identity comparisons and the proxy
    // manager test see one object; any other IID takes proxyFor with the peer asked first.
    if (riid == IUnknown::iid || riid == kIid) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return proxyFor(riid, true, ppv);
}

// IUnknown still resolves to this manager; other IIDs skip the peer's QueryInterface round trip.
HRESULT ProxyManager::queryKnown(const IID& iid, void** out) {
    if (iid == IUnknown::iid) return QueryInterface(iid, out);
    return proxyFor(iid, false, out);
}

// Tries, in order, a cached proxy, a dual proxy for IDispatch, the refused list, the registry, the
// peer, then a new proxy; each success adds a reference to this manager, since all interfaces
// share its count.
HRESULT ProxyManager::proxyFor(const IID& iid, bool askPeer, void** out) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [known, proxy] : proxies_) {
            if (known == iid) {
                *out = proxy->interfacePointer();
                AddRef();
                return S_OK;
            }
        }
        // A dual interface's proxy serves IDispatch too.
        if (iid == IDispatch::iid) {
            for (auto& [known, proxy] : proxies_) {
                if (IDispatch* d = proxy->dispatchInterface()) {
                    *out = d;
                    AddRef();
                    return S_OK;
                }
            }
        }
        // Only E_NOINTERFACE answers are remembered here, so a repeated ask costs no round trip
        // while other failures are tried again.
        for (const auto& r : refused_)
            if (r == iid) return E_NOINTERFACE;
    }
    const InterfaceInfo* info = findInterfaceInfo(iid);
    if (!info) return E_NOINTERFACE;  // not remotable in this process
    if (askPeer) {
        wire::Writer args(connection_.get());
        args.u64(id_);
        args.guid(iid);
        std::vector<std::uint8_t> outs;
        bool haveOuts = false;
        // The control object (id 0) answers with an HRESULT only, so `outs` is not read.
        const HRESULT hr = connection_->call(
            0, GUID_NULL, static_cast<std::uint16_t>(ControlMethod::QueryInterface), args, &outs,
            &haveOuts);
        if (FAILED(hr)) {
            if (hr == E_NOINTERFACE) {
                std::lock_guard lock(mutex_);
                refused_.push_back(iid);
            }
            return hr;
        }
    }
    // Built outside the lock; if another thread stored a proxy meanwhile, this one is destroyed
    // unused.
    std::unique_ptr<InterfaceProxyBase> proxy(info->makeProxy(this));
    std::lock_guard lock(mutex_);
    for (auto& [known, existing] : proxies_) {
        if (known == iid) {  // another thread was quicker
            *out = existing->interfacePointer();
            AddRef();
            return S_OK;
        }
    }
    *out = proxy->interfacePointer();
    proxies_.emplace_back(iid, std::move(proxy));
    AddRef();
    return S_OK;
}

HRESULT ProxyManager::invoke(const IID& iid, std::uint16_t method, wire::Writer& args,
                             std::vector<std::uint8_t>* outs, bool* haveOuts) {
    return connection_->call(id_, iid, method, args, outs, haveOuts);
}

wire::MarshalContext* ProxyManager::context() noexcept {
    return connection_.get();
}

// A malformed reply ends the whole connection, not just this call.
void ProxyManager::replyMalformed() noexcept {
    connection_->close();
}

}  // namespace kova::com::rpc
