// Connection points: the container and point interfaces, and ConnectionPoint<Sink>, the point
// an object embeds for each outgoing interface (Advise hands out cookies, Unadvise, enumeration,
// and a snapshot of the sinks in connection order for raising events). Thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "kova/com/enumerator.h"

namespace kova::com {

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    static constexpr IID iid = guid("B196B287-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPoint : IUnknown {
    static constexpr IID iid = guid("B196B286-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    static constexpr IID iid = guid("B196B285-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = guid("B196B284-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

namespace detail {
struct ConnectionEnumTraits {
    struct Stored {
        ComPtr<IUnknown> sink;
        DWORD cookie;
    };
    static HRESULT copyOut(CONNECTDATA* dest, const Stored& item) noexcept {
        dest->pUnk = item.sink.get();
        if (dest->pUnk) dest->pUnk->AddRef();
        dest->dwCookie = item.cookie;
        return S_OK;
    }
};
struct PointEnumTraits {
    using Stored = ComPtr<IConnectionPoint>;
    static HRESULT copyOut(IConnectionPoint** dest, const Stored& item) noexcept {
        return item.copyTo(dest);
    }
};
}  // namespace detail

using ConnectionEnumerator =
    Enumerator<IEnumConnections, CONNECTDATA, detail::ConnectionEnumTraits>;
using ConnectionPointEnumerator =
    Enumerator<IEnumConnectionPoints, IConnectionPoint*, detail::PointEnumTraits>;

// The non-template part of a connection point; embedded in its container object, whose
// reference count it shares.
class ConnectionPointBase : public IConnectionPoint {
  public:
    ConnectionPointBase(IConnectionPointContainer* container, const IID& sinkIid) noexcept
        : container_(container), sinkIid_(sinkIid) {}
    ConnectionPointBase(const ConnectionPointBase&) = delete;
    ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

    // Drops every connection (for example when the object is closed).
    void clear();
    std::size_t connectionCount() const;

  protected:
    ~ConnectionPointBase() = default;
    // The sinks, each already QueryInterface'd to the sink interface, in connection order.
    std::vector<ComPtr<IUnknown>> snapshot() const;

  private:
    struct Connection {
        DWORD cookie;
        ComPtr<IUnknown> sink;  // the sink interface itself
    };
    IConnectionPointContainer* container_;
    const IID sinkIid_;
    mutable std::mutex mutex_;
    std::vector<Connection> connections_;  // guarded by mutex_
    DWORD nextCookie_ = 1;                 // guarded by mutex_
};

template <Interface Sink>
class ConnectionPoint final : public ConnectionPointBase {
  public:
    explicit ConnectionPoint(IConnectionPointContainer* container) noexcept
        : ConnectionPointBase(container, Sink::iid) {}

    // The current sinks in connection order; call them without holding locks of your own that
    // a sink's call could need.
    std::vector<ComPtr<Sink>> sinks() const {
        std::vector<ComPtr<Sink>> out;
        for (auto& s : snapshot()) out.push_back(ComPtr<Sink>(static_cast<Sink*>(s.get())));
        return out;
    }
};

// Implements IConnectionPointContainer over the points an object registers in its constructor:
//   class Comm : public ComObject<Comm, IComm, ConnectionPointContainer> {
//       ConnectionPoint<ICommEvents> events_{this};
//       Comm() { addConnectionPoint(&events_); }
//   };
class ConnectionPointContainer : public IConnectionPointContainer {
  public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

  protected:
    ~ConnectionPointContainer() = default;
    void addConnectionPoint(ConnectionPointBase* point) { points_.push_back(point); }

  private:
    std::vector<ConnectionPointBase*> points_;  // fixed after construction
};

}  // namespace kova::com
