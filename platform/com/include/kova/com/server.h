// Serving class objects from this process: register them (suspended or not), resume, suspend,
// revoke; a local server's endpoint opens when its class objects are resumed. LocalServer wraps
// the usual life of an executable started by activation: register suspended, resume, wait
// until the module lock count has stayed 0 for an idle delay, withdraw and end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kova/com/object.h"

namespace kova::fault {
class ShutdownSignals;
}

namespace kova::com {

enum : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
};

// Registers `factory` (an IClassFactory) for `clsid`. With CLSCTX_LOCAL_SERVER, clients of other
// processes reach it through this process's endpoint for the class once it is resumed; with
// REGCLS_MULTIPLEUSE it also serves activations in this process. Every registration is
// REGCLS_MULTIPLEUSE in effect. CO_E_OBJISREG when the class is registered already.
HRESULT registerClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags,
                            DWORD* cookie);
// Withdraws a registration (closing its endpoint). CO_E_OBJNOTREG for an unknown cookie.
HRESULT revokeClassObject(DWORD cookie);
// Makes suspended registrations visible and opens their endpoints; the first resume also tells
// the activating client (if any) that the server is up.
HRESULT resumeClassObjects();
// Hides every registration again and closes the endpoints: new activations start a new server.
HRESULT suspendClassObjects();

// Closes every connection of this process (clients and servers alike) and joins the runtime's
// threads; what a process calls last before it ends. Calls on remaining proxies then fail with
// RPC_E_DISCONNECTED.
void shutdownRuntime();

// The usual life of a local server executable:
//   LocalServer server;
//   server.addClass(CLSID_Comm, ClassFactory<Comm>::create());
//   server.run(std::chrono::seconds(5));   // returns when idle, class objects withdrawn
// While the object lives, SIGTERM and SIGINT do not end the process: they make run() return
// as stop() does (at once when they come before it), so the server ends cleanly: no new
// clients, connections closed and their objects released, then the server's own clean-up and
// exit code 0. A second signal changes nothing.
class LocalServer {
  public:
    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Registers a class object for the local server context, suspended.
    HRESULT addClass(REFCLSID clsid, ComPtr<IClassFactory> factory);
    // Resumes the class objects, then waits until the module lock count has been 0 for
    // `idleDelay` (at least 10 s before the first object was ever released, so the client that
    // started the server has time to come), suspends and revokes the class objects, lets the
    // last objects go and closes every connection.
    HRESULT run(std::chrono::milliseconds idleDelay);
    // Makes run() return at once (for a server's own stop rule).
    void stop();

  private:
    std::vector<DWORD> cookies_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;  // guarded by mutex_
    std::uint64_t unlocks_ = 0;   // guarded by mutex_; counts falls of the lock count to 0
    std::unique_ptr<kova::fault::ShutdownSignals> signals_;  // last: it calls stop()
};

}  // namespace kova::com
