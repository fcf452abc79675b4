// Out-of-process activation: reach the class's server (starting it when nobody answers) and
// ask it for the class object or a new instance.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "kova/com/activation.h"
#include "rpc/connection.h"
#include "rpc/endpoint.h"
#include "rpc/launcher.h"
#include "rpc/remote_activation.h"
#include "rpc/runtime.h"

namespace kova::com::detail {
namespace {

using rpc::Connection;

// An exclusive advisory lock on a file, held for the object's life.
class FileLock {
  public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

std::shared_ptr<Connection> open(int fd, const std::string& path, HRESULT* hr) {
    auto c = Connection::create(fd, Connection::Side::Client);
    if (!c->start()) {
        // An ending server's endpoint still takes connections until its last descriptor is
        // closed; the greeting then finds it gone.
        c->close();
        *hr = RPC_E_DISCONNECTED;
        return nullptr;
    }
    rpc::Runtime::instance().cacheClient(path, c);
    return c;
}

// The connection to the class's server, starting the server when nobody answers (`*started`
// tells whether this call started it).
std::shared_ptr<Connection> serverConnection(REFCLSID clsid, const std::string& command,
                                             HRESULT* hr, bool* started) {
    *started = false;
    const std::string path = rpc::endpointPath(clsid);
    if (auto cached = rpc::Runtime::instance().cachedClient(path)) return cached;
    int fd = rpc::connectEndpoint(path, hr);
    if (fd >= 0) return open(fd, path, hr);
    if (*hr != S_FALSE) return nullptr;
    // One activation at a time starts the server; the others find it running.
    FileLock lock(rpc::activationLockPath(clsid));
    if (auto cached = rpc::Runtime::instance().cachedClient(path)) return cached;
    fd = rpc::connectEndpoint(path, hr);
    if (fd < 0 && *hr == S_FALSE) {
        *hr = rpc::startServer(command, serverStartTimeout());
        if (FAILED(*hr)) return nullptr;
        *started = true;
        fd = rpc::connectEndpoint(path, hr);
        // Up, but not for this class: the server registers other classes than it is named for.
        if (fd < 0 && *hr == S_FALSE) *hr = CO_E_SERVER_EXEC_FAILURE;
    }
    if (fd < 0) return nullptr;
    return open(fd, path, hr);
}

HRESULT activate(rpc::ControlMethod method, REFCLSID clsid, const std::string& command, REFIID riid,
                 void** ppv) {
    *ppv = nullptr;
    HRESULT hr = E_FAIL;
    // A server that is shutting down (or dies meanwhile) gives way to a fresh one; one this
    // activation started itself and that ended at once would only end again: it is not started
    // a second time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool started = false;
        auto connection = serverConnection(clsid, command, &hr, &started);
        if (!connection) {
            if (hr != RPC_E_DISCONNECTED) return hr;
            if (started) return CO_E_SERVER_EXEC_FAILURE;
            continue;
        }
        wire::Writer args(connection.get());
        args.guid(clsid);
        args.guid(riid);
        std::vector<std::uint8_t> outs;
        bool haveOuts = false;
        hr = connection->call(0, GUID_NULL, static_cast<std::uint16_t>(method), args, &outs,
                              &haveOuts);
        if (hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED) {
            connection->close();
            if (started) return CO_E_SERVER_EXEC_FAILURE;
            continue;
        }
        if (FAILED(hr)) {
            connection->closeIfIdle();
            return hr;
        }
        wire::Reader r(outs, connection.get());
        const HRESULT refHr = r.ref(riid, ppv);
        if (r.failed() || r.remaining() != 0) {
            connection->close();
            return RPC_E_INVALID_DATA;
        }
        if (FAILED(refHr)) connection->closeIfIdle();
        return refHr;
    }
    return hr;
}

}  // namespace

HRESULT remoteGetClassObject(REFCLSID clsid, const std::string& command, REFIID riid, void** ppv) {
    return activate(rpc::ControlMethod::GetClassObject, clsid, command, riid, ppv);
}

HRESULT remoteCreateInstance(REFCLSID clsid, const std::string& command, REFIID riid, void** ppv) {
    return activate(rpc::ControlMethod::CreateInstance, clsid, command, riid, ppv);
}

}  // namespace kova::com::detail
