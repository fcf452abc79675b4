// Connection points and the enumerators over them.
#include "kova/com/connection_point.h"

namespace kova::com {

// The items are moved into a shared, read-only vector, so the enumerator walks a fixed snapshot
// and later changes elsewhere cannot affect it.
ComPtr<IEnumVARIANT> makeVariantEnumerator(std::vector<Variant> items) {
    auto snapshot = std::make_shared<const std::vector<Variant>>(std::move(items));
    return VariantEnumerator::create(std::move(snapshot));
}

// Only IUnknown and IConnectionPoint are answered, and both get the same pointer; every other IID
// clears *ppv and fails, as the COM contract requires.
HRESULT ConnectionPointBase::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::iid || riid == IConnectionPoint::iid) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The connection point keeps no reference count of its own: AddRef and Release go to the
// container, so it lives exactly as long as its container does.
ULONG ConnectionPointBase::AddRef() {
    return container_->AddRef();
}
ULONG ConnectionPointBase::Release() {
    return container_->Release();
}

HRESULT ConnectionPointBase::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = sinkIid_;
    return S_OK;
}

// The caller gets its own reference to the container and must release it.
HRESULT ConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (!out) return E_POINTER;
    *out = container_;
    container_->AddRef();
    return S_OK;
}

// The cookie is zeroed before any other check, so every failure leaves the caller with 0. The sink
// is queried for the connection interface before the lock is taken, because QueryInterface may
// call out to other code.
HRESULT ConnectionPointBase::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IUnknown> typed;
    if (FAILED(sink->QueryInterface(sinkIid_, typed.putVoid())) || !typed)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    // Cookies count up and skip 0 on wrap: at 0xFFFFFFFF that value is handed out, the counter
    // wraps to 0 and is reset to 1.
    const DWORD c = nextCookie_++;
    if (nextCookie_ == 0) nextCookie_ = 1;  // 0 is never a valid cookie
    connections_.push_back({c, std::move(typed)});
    *cookie = c;
    return S_OK;
}

HRESULT ConnectionPointBase::Unadvise(DWORD cookie) {
    ComPtr<IUnknown> dropped;  // released after the lock: the release may call out
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->cookie == cookie) {
                dropped = std::move(it->sink);
                connections_.erase(it);
                // Returning here still unlocks before dropped is destroyed, because dropped was
                // declared before the lock and is destroyed after it.
                return S_OK;
            }
        }
    }
    // An unknown cookie, or one already unadvised, ends here.
    return CONNECT_E_NOCONNECTION;
}

// Pairs of sink and cookie are copied under the lock and handed out as the sink's IUnknown rather
// than the typed interface stored at Advise; the enumerator is built after the lock is released.
HRESULT ConnectionPointBase::EnumConnections(IEnumConnections** out) {
    if (!out) return E_POINTER;
    auto items = std::make_shared<std::vector<detail::ConnectionEnumTraits::Stored>>();
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            ComPtr<IUnknown> unk;
            c.sink->QueryInterface(IUnknown::iid, unk.putVoid());
            items->push_back({unk, c.cookie});
        }
    }
    *out = ConnectionEnumerator::create(std::move(items)).detach();
    return S_OK;
}

// The list is swapped out under the lock, and the sinks are released when dropped goes out of
// scope, after the lock has been released.
void ConnectionPointBase::clear() {
    std::vector<Connection> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(connections_);
    }
}

std::size_t ConnectionPointBase::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Each sink is copied with its reference, so events can be fired to the copy without holding the
// lock; later Advise or Unadvise calls do not change it.
std::vector<ComPtr<IUnknown>> ConnectionPointBase::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<ComPtr<IUnknown>> out;
    out.reserve(connections_.size());
    for (const auto& c : connections_) out.push_back(c.sink);
    return out;
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    auto items = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
    // The enumerator lists the points in the order points_ holds them.
    for (auto* p : points_) items->push_back(ComPtr<IConnectionPoint>(p));
    *out = ConnectionPointEnumerator::create(std::move(items)).detach();
    return S_OK;
}

// This is a linear search by sink IID in which the first match wins; on a miss *out stays null.
HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (auto* p : points_) {
        IID iid;
        p->GetConnectionInterface(&iid);
        if (iid == riid) {
            p->AddRef();
            *out = p;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace kova::com
