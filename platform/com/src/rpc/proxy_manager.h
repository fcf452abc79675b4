// The client-side stand-in for one object of the peer: the identity (IUnknown) of all its
// interface proxies, their reference count and the remote references it holds. Internal.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kova/com/marshal.h"

namespace kova::com::rpc {

class Connection;

class ProxyManager final : public IUnknown, public ProxyChannel {
  public:
    // A private interface: QueryInterface for it tells a proxy manager from any other object.
    static constexpr IID kIid = guid("9E1A7C52-0B3D-4F6E-8A21-6C5D4B3A2F10");

    ProxyManager(std::shared_ptr<Connection> connection, std::uint64_t id);
    ~ProxyManager();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override;

    HRESULT invoke(const IID& iid, std::uint16_t method, wire::Writer& args,
                   std::vector<std::uint8_t>* outs, bool* haveOuts) override;
    wire::MarshalContext* context() noexcept override;
    IUnknown* controllingUnknown() noexcept override { return this; }
    void replyMalformed() noexcept override;

    // Hands out interface `iid`, which the exporting side vouched for (no question asked).
    HRESULT queryKnown(const IID& iid, void** out);

    std::uint64_t id() const noexcept { return id_; }
    Connection* connection() const noexcept { return connection_.get(); }

    std::atomic<ULONG> refs{0};
    std::uint32_t remoteRefs = 0;  // guarded by the connection's import table lock

  private:
    HRESULT proxyFor(const IID& iid, bool askPeer, void** out);

    std::shared_ptr<Connection> connection_;
    const std::uint64_t id_;
    std::mutex mutex_;
    std::vector<std::pair<IID, std::unique_ptr<InterfaceProxyBase>>> proxies_;  // guarded by mutex_
    std::vector<IID> refused_;                                                  // guarded by mutex_
};

}  // namespace kova::com::rpc
