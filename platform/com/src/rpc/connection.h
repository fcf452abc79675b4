// One connection of the marshalling protocol, client or server side: framing, concurrent calls
// in both directions, the objects this side exports to the peer and the proxies it holds for
// the peer's objects. Internal.
//
// Threads: any thread that waits for a reply may read the socket itself (one reader at a time);
// requests from the peer run on the connection's worker threads, one of which keeps reading
// while the others execute calls, so a blocked call never holds up the rest. A request that
// arrives while nothing else runs is executed by the worker that read it, without handing the
// reader role on (the cheap path of a plain call); should it run longer than a moment, the
// runtime's watchdog hands the role on (promoteStalledReader). The server side always has a
// reader; a client has one while it exports objects (event sinks).
//
// Shared between threads; mutex_ guards the call and work state, exportsMutex_ the export
// table, importsMutex_ the import table. Lock order: mutex_ before Runtime's mutex; the two
// table mutexes are leaves. No user code runs under any of them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kova/com/marshal.h"
#include "rpc/frame.h"

namespace kova::com::rpc {

class ProxyManager;

class Connection final : public std::enable_shared_from_this<Connection>,
                         public wire::MarshalContext {
  public:
    enum class Side { Client, Server };

    // Takes ownership of the connected socket.
    static std::shared_ptr<Connection> create(int fd, Side side);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A client sends its hello; a server starts reading.
    bool start();

    // A call to the peer's object `objectId` (0: its control object).
    HRESULT call(std::uint64_t objectId, const IID& iid, std::uint16_t method, wire::Writer& args,
                 std::vector<std::uint8_t>* outs, bool* haveOuts);

    // Closes the socket, fails waiting calls with RPC_E_DISCONNECTED, drops queued requests and
    // releases every object the peer held. Idempotent.
    void close();
    bool isClosed() const;
    Side side() const noexcept { return side_; }
    pid_t peerPid() const noexcept { return peerPid_; }

    // A client connection with no proxies, exported objects or calls left closes. Checked
    // when a proxy or an export goes; activation checks once more after a failed request.
    void closeIfIdle();

    // Runs when the connection closes (the server host forgets it).
    void setCloseHook(std::function<void()> hook);

    // Server-side locks taken by the peer through IClassFactory::LockServer.
    void addServerLock();
    bool dropServerLock();

    // wire::MarshalContext
    HRESULT writeRef(wire::Writer& w, IUnknown* object, const IID& iid) override;
    HRESULT readRef(wire::Reader& r, IUnknown** out, IID* iid) override;

    // The watchdog's check: a request running inline for `threshold` or longer gets a reader
    // beside it.
    void promoteStalledReader(std::int64_t nowNs, std::int64_t thresholdNs);

    // A proxy manager's Release: the count falls under the import table's lock, so a
    // reference arriving for the same object at that moment either revives the manager or
    // finds it gone, never half-destroyed.
    ULONG releaseProxy(ProxyManager* pm);

  private:
    struct Frame {
        FrameHeader header;
        std::vector<std::uint8_t> payload;
    };
    struct Waiter {
        std::uint32_t callId = 0;
        bool done = false;
        HRESULT hr = S_OK;
        bool haveOuts = false;
        std::vector<std::uint8_t> payload;
        std::condition_variable cv;
    };
    struct Export {
        ComPtr<IUnknown> identity;
        std::uint64_t refs = 0;
        std::vector<std::pair<IID, ComPtr<IUnknown>>> interfaces;
    };

    Connection(int fd, Side side);

    bool sendFrame(const FrameHeader& h, const void* extra, std::size_t extraLen,
                   const std::vector<std::uint8_t>* payload);
    bool readFrames(std::vector<Frame>* frames);  // only by the thread holding the reader role

    // With mutex_ held and no reader: reads and dispatches; false when the connection must close.
    bool readOnceLocked(std::unique_lock<std::mutex>& lock);
    bool dispatchLocked(Frame&& f);
    // Wakes or starts the threads that queued work and reading need, beyond the calling
    // thread, which will take one work item or go on reading as its flags say.
    void wakeHelpersLocked(bool callerWillWork, bool callerWillRead);
    void spawnWorkerLocked();
    void workerLoop();
    void execute(Frame& f);
    HRESULT executeControl(std::uint16_t method, wire::Reader& in, wire::Writer& out,
                           bool* malformed, bool* haveOuts);
    void sendReply(std::uint32_t callId, HRESULT hr, wire::Writer* outs);
    bool serving() const noexcept { return side_ == Side::Server || hasExports_.load(); }

    // Export table.
    HRESULT exportObject(IUnknown* object, const IID& iid, std::uint64_t* id);
    HRESULT lookupExport(std::uint64_t id, const IID& iid, ComPtr<IUnknown>* out);
    void releaseExport(std::uint64_t id, std::uint32_t count);
    void clearExports();

    // Import table.
    HRESULT importObject(std::uint64_t id, const IID& iid, IUnknown** out);

    const int fd_;
    const Side side_;
    pid_t peerPid_ = 0;

    std::mutex writeMutex_;  // frames are written whole

    mutable std::mutex mutex_;
    std::condition_variable workCv_;
    bool closed_ = false;                       // guarded by mutex_
    bool reading_ = false;                      // guarded by mutex_
    bool helloSeen_ = false;                    // guarded by mutex_ (server side)
    std::uint32_t nextCallId_ = 1;              // guarded by mutex_
    std::map<std::uint32_t, Waiter*> waiters_;  // guarded by mutex_
    std::deque<Frame> work_;                    // guarded by mutex_
    int workers_ = 0;                           // guarded by mutex_
    int idleWorkers_ = 0;                       // guarded by mutex_
    int wakeTokens_ = 0;                        // guarded by mutex_
    int activeCalls_ = 0;                       // guarded by mutex_
    int executing_ = 0;                         // requests running; guarded by mutex_
    std::int64_t inlineSince_ = 0;              // inline request's start; guarded by mutex_
    std::function<void()> closeHook_;           // guarded by mutex_

    // Read buffer and the frames taken out of it: used only by the thread that holds the
    // reader role.
    std::vector<std::uint8_t> readBuffer_;
    std::vector<Frame> incoming_;
    std::size_t readStart_ = 0;
    std::size_t readEnd_ = 0;

    std::mutex exportsMutex_;
    std::unordered_map<std::uint64_t, Export> exports_;       // guarded by exportsMutex_
    std::unordered_map<IUnknown*, std::uint64_t> exportIds_;  // guarded by exportsMutex_
    std::uint64_t nextExportId_ = 1;                          // guarded by exportsMutex_
    std::atomic<bool> hasExports_{false};

    std::mutex importsMutex_;
    std::unordered_map<std::uint64_t, ProxyManager*> imports_;  // guarded by importsMutex_

    std::atomic<int> serverLocks_{0};
};

}  // namespace kova::com::rpc
