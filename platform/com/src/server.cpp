// Registering class objects, opening and closing their endpoints, and the usual life of a
// local server executable.
#include "kova/com/server.h"

#include <algorithm>

#include "class_table.h"
#include "kova/com/activation.h"
#include "kova/fault/shutdown_signals.h"
#include "rpc/runtime.h"
#include "rpc/server_host.h"

namespace kova::com {

// Adds to the class table first. An endpoint opens only for a local-server class that is not
// registered suspended. If opening fails, the table entry is revoked and the cookie zeroed, so the
// caller never holds a cookie for a half-registered class.
HRESULT registerClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags,
                            DWORD* cookie) {
    HRESULT hr = detail::ClassTable::instance().add(clsid, factory, clsctx, flags, cookie);
    if (FAILED(hr) || (flags & REGCLS_SUSPENDED) || !(clsctx & CLSCTX_LOCAL_SERVER)) return hr;
    hr = rpc::ServerHost::instance().openEndpoint(clsid);
    if (FAILED(hr)) {
        CLSID ignored;
        bool endpoint = false;
        detail::ClassTable::instance().revoke(*cookie, &ignored, &endpoint);
        *cookie = 0;
        return hr;
    }
    rpc::ServerHost::instance().signalReady();
    return S_OK;
}

// Closes the endpoint only when the class table's revoke reports one for this cookie.
HRESULT revokeClassObject(DWORD cookie) {
    CLSID clsid;
    bool endpoint = false;
    const HRESULT hr = detail::ClassTable::instance().revoke(cookie, &clsid, &endpoint);
    if (SUCCEEDED(hr) && endpoint) rpc::ServerHost::instance().closeEndpoint(clsid);
    return hr;
}

// Keeps opening after a failure and returns the last failing result. Readiness is signalled only
// when every endpoint opened.
HRESULT resumeClassObjects() {
    HRESULT result = S_OK;
    for (const CLSID& clsid : detail::ClassTable::instance().resumeAll()) {
        const HRESULT hr = rpc::ServerHost::instance().openEndpoint(clsid);
        if (FAILED(hr)) result = hr;
    }
    if (SUCCEEDED(result)) rpc::ServerHost::instance().signalReady();
    return result;
}

HRESULT suspendClassObjects() {
    for (const CLSID& clsid : detail::ClassTable::instance().suspendAll())
        rpc::ServerHost::instance().closeEndpoint(clsid);
    return S_OK;
}

// The runtime gets at most 30 seconds to wind down.
void shutdownRuntime() {
    rpc::Runtime::instance().shutdown(std::chrono::seconds(30));
}

// ---- LocalServer ---------------------------------------------------------------------------

namespace {
constexpr std::chrono::milliseconds kFirstClientGrace{10000};
}

// A shutdown signal calls stop. The last-unlock rule bumps unlocks_ under mutex_ and wakes run. A
// counter, not a flag, lets run tell whether any unlock happened while it waited.
LocalServer::LocalServer()
    : signals_(std::make_unique<kova::fault::ShutdownSignals>([this] { stop(); })) {
    module().setLastUnlockRule([this] {
        {
            std::lock_guard lock(mutex_);
            ++unlocks_;
        }
        changed_.notify_all();
    });
}

// Signals go first so no handler calls stop on a half-destroyed object, and the rule is cleared so
// the module no longer calls into it. Cookies left by addClass without run are revoked here.
LocalServer::~LocalServer() {
    signals_.reset();
    module().setLastUnlockRule({});
    for (DWORD c : cookies_) revokeClassObject(c);
}

// Registering suspended keeps every endpoint closed until run resumes them all, so no client
// connects before every class is added.
HRESULT LocalServer::addClass(REFCLSID clsid, ComPtr<IClassFactory> factory) {
    DWORD cookie = 0;
    const HRESULT hr = registerClassObject(clsid, factory.get(), CLSCTX_LOCAL_SERVER,
                                           REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
    if (SUCCEEDED(hr)) cookies_.push_back(cookie);
    return hr;
}

// While locks are held it waits for the next unlock or stop, with no timeout. When idle it waits
// idleDelay, or kFirstClientGrace if no unlock has ever happened. With idleDelay 2 s that is 10 s
// at first and 2 s afterwards. Teardown suspends endpoints, revokes classes, then shuts the
// runtime down.
HRESULT LocalServer::run(std::chrono::milliseconds idleDelay) {
    const HRESULT hr = resumeClassObjects();
    if (FAILED(hr)) return hr;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopRequested_) break;
            if (module().lockCount() != 0) {
                const std::uint64_t seen = unlocks_;
                changed_.wait(lock, [&] { return stopRequested_ || unlocks_ != seen; });
                continue;
            }
            // Idle: end unless a client comes and goes (or stays) within the delay. The client
            // that started the server gets longer to create its first object.
            const std::uint64_t seen = unlocks_;
            const auto wait = unlocks_ == 0 ? std::max(idleDelay, kFirstClientGrace) : idleDelay;
            changed_.wait_for(lock, wait, [&] { return stopRequested_ || unlocks_ != seen; });
            if (!stopRequested_ && unlocks_ == seen && module().lockCount() == 0) break;
        }
    }
    suspendClassObjects();
    for (DWORD c : cookies_) revokeClassObject(c);
    cookies_.clear();
    shutdownRuntime();
    return S_OK;
}

// Setting the flag under mutex_ means run cannot miss it between checking its predicate and
// starting to wait.
void LocalServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
}

}  // namespace kova::com
