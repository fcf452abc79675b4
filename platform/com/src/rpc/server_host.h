// The server side of this process: the open endpoints of its resumed class objects, the
// thread that accepts clients on them, and the server connections. Internal.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "rpc/endpoint.h"

namespace kova::com::rpc {

class Connection;

class ServerHost {
  public:
    static ServerHost& instance();

    HRESULT openEndpoint(const CLSID& clsid);
    void closeEndpoint(const CLSID& clsid);
    // Closes every endpoint and every server connection.
    void closeAll();
    // Tells the client that started this process (if any) that its class objects are up.
    void signalReady();

  private:
    ServerHost();
    ~ServerHost();
    void acceptLoop();
    void accept(int listenFd, std::optional<gid_t> group);

    struct Endpoint {
        Listener listener;
        std::optional<gid_t> group;
    };
    std::mutex mutex_;
    std::map<std::string, Endpoint> endpoints_;          // by CLSID text; guarded by mutex_
    std::vector<int> retired_;                           // listeners to close; guarded by mutex_
    std::set<std::shared_ptr<Connection>> connections_;  // guarded by mutex_
    bool acceptorRunning_ = false;                       // guarded by mutex_
    const int wakeFd_;                                   // eventfd: the endpoint set changed
};

}  // namespace kova::com::rpc
