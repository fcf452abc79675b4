// Connections of the marshalling protocol: framing, the reader role, worker threads, calls in
// both directions and the export and import tables.
#include "rpc/connection.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "class_table.h"
#include "kova/com/activation.h"
#include "rpc/proxy_manager.h"
#include "rpc/runtime.h"

namespace kova::com::rpc {
namespace {

// A worker runs one request at a time, so at most 256 requests of one peer run at once.
constexpr int kMaxWorkers = 256;    // per connection; further requests wait in the queue
constexpr int kMaxIdleWorkers = 8;  // per connection; more idle threads end
// This is the resting size of the read buffer; a larger frame grows it only until the buffer
// drains.
constexpr std::size_t kReadChunk = 64 * 1024;
// Requests a peer may have waiting at once; a peer that floods more is cut off.
constexpr std::size_t kMaxQueuedRequests = 4096;

// A class object handed to one peer: its LockServer locks are the connection's, so they go
// when the peer goes.
class PeerClassFactory final : public ComObject<PeerClassFactory, IClassFactory> {
  public:
    // The connection is held weakly, so a class object kept by the client does not keep the
    // connection alive.
    PeerClassFactory(ComPtr<IClassFactory> inner, std::weak_ptr<Connection> connection)
        : ComObject(ModuleLock::NotCounted),
          inner_(std::move(inner)),
          connection_(std::move(connection)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return inner_->CreateInstance(outer, riid, ppv);
    }
    // Locks are counted on the connection, so close() drops every lock a departed peer still held.
    // Unlocking more often than locking gives E_UNEXPECTED, and a connection that is gone gives
    // RPC_E_DISCONNECTED.
    HRESULT LockServer(BOOL lock) override {
        auto c = connection_.lock();
        if (!c) return RPC_E_DISCONNECTED;
        if (lock) {
            c->addServerLock();
            return S_OK;
        }
        return c->dropServerLock() ? S_OK : E_UNEXPECTED;
    }

  private:
    ComPtr<IClassFactory> inner_;
    std::weak_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<Connection> Connection::create(int fd, Side side) {
    std::shared_ptr<Connection> c(new Connection(fd, side));
    // The runtime tracks the connection before anyone can use it.
    Runtime::instance().track(c);
    return c;
}

Connection::Connection(int fd, Side side) : fd_(fd), side_(side) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // If getsockopt fails, peerPid_ keeps its initial value.
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) peerPid_ = cred.pid;
    readBuffer_.resize(kReadChunk);
}

// The descriptor belongs to the connection, and only the destructor closes it; close() only shuts
// it down, so the number cannot be reused while threads still use it.
Connection::~Connection() {
    ::close(fd_);
}

bool Connection::start() {
    // The client introduces itself with 8 bytes: the 4-byte magic, the 2-byte version and two zero
    // bytes. A server starts one worker, which takes the reader role; the call reports false if
    // that worker could not be started.
    if (side_ == Side::Client) {
        FrameHeader h;
        h.kind = FrameKind::Hello;
        std::uint8_t hello[8];
        std::memcpy(hello, &kMagic, 4);
        std::memcpy(hello + 4, &kVersion, 2);
        hello[6] = hello[7] = 0;
        return sendFrame(h, hello, sizeof hello, nullptr);
    }
    std::lock_guard lock(mutex_);
    spawnWorkerLocked();
    return workers_ > 0;
}

bool Connection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void Connection::setCloseHook(std::function<void()> hook) {
    bool runNow = false;
    {
        std::lock_guard lock(mutex_);
        // A hook set after close runs at once on the calling thread, outside the lock; otherwise
        // it replaces any earlier hook and runs once in close().
        if (closed_)
            runNow = true;
        else
            closeHook_ = hook;
    }
    if (runNow && hook) hook();
}

void Connection::addServerLock() {
    serverLocks_.fetch_add(1);
    module().lock();
}

bool Connection::dropServerLock() {
    // The compare-exchange loop never takes the count below 0; it returns false at 0, which is
    // what ends the draining loop in close(). For example, with 2 locks held, the module is
    // unlocked twice.
    int n = serverLocks_.load();
    while (n > 0)
        if (serverLocks_.compare_exchange_weak(n, n - 1)) {
            module().unlock();
            return true;
        }
    return false;
}

// ---- sending -------------------------------------------------------------------------------

bool Connection::sendFrame(const FrameHeader& header, const void* extra, std::size_t extraLen,
                           const std::vector<std::uint8_t>* payload) {
    const std::size_t payloadLen = payload ? payload->size() : 0;
    // The length field counts everything after itself. For example, a request with a 16-byte IID
    // and 100 bytes of arguments has length kHeaderBytes - 4 + 116.
    const std::size_t total = kHeaderBytes - 4 + extraLen + payloadLen;
    // An oversized frame is refused before any byte is sent.
    if (total > kMaxFrameBytes) return false;
    FrameHeader h = header;
    h.length = static_cast<std::uint32_t>(total);
    std::uint8_t head[kHeaderBytes];
    h.encode(head);
    iovec iov[3] = {{head, sizeof head},
                    {const_cast<void*>(extra), extraLen},
                    {payload ? const_cast<std::uint8_t*>(payload->data()) : nullptr, payloadLen}};
    iovec* v = iov;
    int count = 3;
    // Whole frames are written under writeMutex_ so that frames from different threads never
    // interleave; it is separate from mutex_, so a blocked send does not hold up dispatching.
    std::lock_guard lock(writeMutex_);
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = v;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_NOSIGNAL makes a departed peer an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Fully sent entries are skipped and the first partial one is advanced. For example, with
        // lengths {H, 16, 100} and n = H + 10, the header is dropped and the IID entry keeps its
        // last 6 bytes.
        std::size_t left = static_cast<std::size_t>(n);
        while (count > 0 && left >= v->iov_len) {
            left -= v->iov_len;
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<std::uint8_t*>(v->iov_base) + left;
            v->iov_len -= left;
        }
    }
    return true;
}

void Connection::sendReply(std::uint32_t callId, HRESULT hr, wire::Writer* outs) {
    FrameHeader h;
    h.kind = FrameKind::Reply;
    h.callId = callId;
    // When the results could not be marshalled, the reply carries the writer's error and no outs.
    if (outs && FAILED(outs->error())) {
        hr = outs->error();  // the results could not be marshalled
        outs = nullptr;
    }
    h.value = hr;
    h.flags = outs ? kReplyHasOuts : 0;
    // A failed send closes the connection.
    if (!sendFrame(h, nullptr, 0, outs ? &outs->buffer() : nullptr)) close();
}

// ---- reading -------------------------------------------------------------------------------

bool Connection::readFrames(std::vector<Frame>* frames) {
    for (;;) {
        // A length no frame may have ends the connection as soon as its 4 bytes are in.
        if (readEnd_ - readStart_ >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, readBuffer_.data() + readStart_, 4);
            if (length < kHeaderBytes - 4 || length > kMaxFrameBytes) return false;
        }
        // Take every complete frame out of the buffer.
        while (readEnd_ - readStart_ >= kHeaderBytes) {
            const std::uint8_t* p = readBuffer_.data() + readStart_;
            FrameHeader h = FrameHeader::decode(p);
            if (h.length < kHeaderBytes - 4 || h.length > kMaxFrameBytes) return false;
            // The 4 is the length field itself, which the length does not count.
            const std::size_t frameLen = 4 + std::size_t{h.length};
            if (readEnd_ - readStart_ < frameLen) {
                // Only a frame larger than the whole buffer grows it, to exactly frameLen, with
                // the pending bytes moved to the front.
                if (readBuffer_.size() < frameLen) {  // a large frame: make room for all of it
                    std::vector<std::uint8_t> bigger(frameLen);
                    std::copy(readBuffer_.begin() + static_cast<std::ptrdiff_t>(readStart_),
                              readBuffer_.begin() + static_cast<std::ptrdiff_t>(readEnd_),
                              bigger.begin());
                    readEnd_ -= readStart_;
                    readStart_ = 0;
                    readBuffer_.swap(bigger);
                }
                break;
            }
            Frame f;
            f.header = h;
            f.payload.assign(p + kHeaderBytes, p + frameLen);
            frames->push_back(std::move(f));
            readStart_ += frameLen;
        }
        // The loop returns as soon as it has frames, without reading further.
        if (!frames->empty()) break;
        if (readStart_ == readEnd_) {
            readStart_ = readEnd_ = 0;
            if (readBuffer_.size() > kReadChunk) {  // give back what a large frame took
                readBuffer_.resize(kReadChunk);
                readBuffer_.shrink_to_fit();
            }
        } else if (readEnd_ == readBuffer_.size()) {
            std::copy(readBuffer_.begin() + static_cast<std::ptrdiff_t>(readStart_),
                      readBuffer_.begin() + static_cast<std::ptrdiff_t>(readEnd_),
                      readBuffer_.begin());
            readEnd_ -= readStart_;
            readStart_ = 0;
        }
        const ssize_t n = ::read(fd_, readBuffer_.data() + readEnd_, readBuffer_.size() - readEnd_);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 (end of stream) and a read error both end the connection.
        if (n <= 0) return false;  // the peer has gone (or the socket failed)
        readEnd_ += static_cast<std::size_t>(n);
    }
    return true;
}

void Connection::promoteStalledReader(std::int64_t nowNs, std::int64_t thresholdNs) {
    std::lock_guard lock(mutex_);
    // The watchdog acts only when nobody is reading and an inline request has run at least
    // thresholdNs. For example, with a threshold of 100 ms and a request that started 150 ms ago,
    // a reader and a worker for each queued frame are woken.
    if (closed_ || reading_ || inlineSince_ == 0 || nowNs - inlineSince_ < thresholdNs) return;
    inlineSince_ = 0;  // once is enough: a new reader runs further requests beside this one
    wakeHelpersLocked(false, false);
}

bool Connection::readOnceLocked(std::unique_lock<std::mutex>& lock) {
    // reading_ makes this thread the only reader, and mutex_ is released during the blocking read.
    reading_ = true;
    lock.unlock();
    // The frame list is the reader role's: nobody else reads before it is dispatched (under
    // the lock), so its room is kept from one read to the next.
    incoming_.clear();
    const bool ok = readFrames(&incoming_);
    lock.lock();
    reading_ = false;
    // Frames read before a read failure are still dispatched; a protocol violation fails the read
    // even if the socket is fine.
    for (auto& f : incoming_)
        if (!dispatchLocked(std::move(f))) return false;
    return ok;
}

bool Connection::dispatchLocked(Frame&& f) {
    // On a server, anything other than a correct Hello as the first frame ends the connection; the
    // Hello itself is not queued, and a second Hello later falls to default and is rejected.
    if (side_ == Side::Server && !helloSeen_) {
        // The first frame of a client must introduce it.
        std::uint32_t magic = 0;
        std::uint16_t version = 0;
        if (f.header.kind != FrameKind::Hello || f.payload.size() < 8) return false;
        std::memcpy(&magic, f.payload.data(), 4);
        std::memcpy(&version, f.payload.data() + 4, 2);
        if (magic != kMagic || version != kVersion) return false;
        helloSeen_ = true;
        return true;
    }
    switch (f.header.kind) {
        case FrameKind::Reply: {
            auto it = waiters_.find(f.header.callId);
            // A reply whose call id has no waiter is a protocol violation.
            if (it == waiters_.end()) return false;  // nobody asked
            Waiter* w = it->second;
            w->done = true;
            w->hr = f.header.value;
            w->haveOuts = (f.header.flags & kReplyHasOuts) != 0;
            w->payload = std::move(f.payload);
            w->cv.notify_one();
            return true;
        }
        case FrameKind::Request:
            // A request must carry at least its IID. A full queue cuts the peer off rather than
            // blocking the reader.
            if (f.payload.size() < sizeof(IID) || work_.size() >= kMaxQueuedRequests) return false;
            work_.push_back(std::move(f));
            return true;
        case FrameKind::Release:
            // A Release carries its count in the header value and has no payload.
            if (!f.payload.empty() || work_.size() >= kMaxQueuedRequests) return false;
            work_.push_back(std::move(f));
            return true;
        default:
            return false;
    }
}

// ---- threads -------------------------------------------------------------------------------

void Connection::wakeHelpersLocked(bool callerWillWork, bool callerWillRead) {
    if (closed_) return;
    // The number of threads wanted is one per queued frame, less one if the caller will run a
    // frame, plus one reader if nobody reads and a waiting caller cannot be woken to read. For
    // example, with 3 queued frames and callerWillWork, 2 are wanted.
    std::size_t wanted = work_.size();
    if (callerWillWork && wanted > 0) --wanted;
    bool needReader = !reading_ && !callerWillRead;
    if (needReader) {
        // A thread waiting for its own reply is the best reader.
        for (auto& [id, w] : waiters_) {
            if (!w->done) {
                w->cv.notify_one();
                needReader = false;
                break;
            }
        }
    }
    if (needReader && serving()) ++wanted;
    while (wanted > 0) {
        // Idle workers are woken first through tokens; new threads are spawned only after that.
        if (idleWorkers_ > 0) {
            --idleWorkers_;
            ++wakeTokens_;
            workCv_.notify_one();
        } else {
            const int before = workers_;
            spawnWorkerLocked();
            if (workers_ == before) break;  // at the limit: the queue waits for a free worker
        }
        --wanted;
    }
}

void Connection::spawnWorkerLocked() {
    if (workers_ >= kMaxWorkers) return;
    // workers_ is raised before the spawn so concurrent checks see the thread, and is lowered
    // again if the spawn fails. The thread holds a shared pointer, so the connection outlives its
    // workers.
    ++workers_;
    if (!Runtime::instance().spawn([self = shared_from_this()] { self->workerLoop(); })) --workers_;
}

void Connection::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Queued work comes before everything else, including checking for close; close() empties
        // the queue, so nothing queued runs after it.
        if (!work_.empty()) {
            Frame f = std::move(work_.front());
            work_.pop_front();
            ++executing_;
            lock.unlock();
            execute(f);
            lock.lock();
            --executing_;
            continue;
        }
        if (closed_) break;
        if (!reading_ && serving()) {
            // After a failed read the loop goes round, finds closed_ set, and exits.
            if (!readOnceLocked(lock)) {
                lock.unlock();
                close();
                lock.lock();
                continue;
            }
            if (executing_ == 0 && waiters_.empty()) {
                // Nothing else runs: what came in runs right here, one after the other, leaving
                // the socket unread; the watchdog hands the reader role (and what is still
                // queued) on should one of them take long.
                while (!work_.empty() && !closed_ && !reading_) {
                    Frame f = std::move(work_.front());
                    work_.pop_front();
                    ++executing_;
                    // inlineSince_ is the timestamp the watchdog in promoteStalledReader measures
                    // against.
                    inlineSince_ = Runtime::nowNs();
                    lock.unlock();
                    Runtime::instance().inlineStarted();
                    execute(f);
                    Runtime::instance().inlineEnded();
                    lock.lock();
                    inlineSince_ = 0;
                    --executing_;
                }
                continue;
            }
            // This worker runs the first request it read; with none it goes on reading.
            wakeHelpersLocked(!work_.empty(), work_.empty());
            continue;
        }
        // Workers exit once there are kMaxIdleWorkers idle ones, or when not serving.
        if (!serving() || idleWorkers_ >= kMaxIdleWorkers) break;
        ++idleWorkers_;
        workCv_.wait(lock, [&] { return wakeTokens_ > 0 || closed_; });
        if (wakeTokens_ > 0)
            --wakeTokens_;  // the waker already counted this worker as busy
        else
            --idleWorkers_;
    }
    // The lock is still held here, since the loop only breaks while holding it.
    --workers_;
}

// ---- calls ---------------------------------------------------------------------------------

HRESULT Connection::call(std::uint64_t objectId, const IID& iid, std::uint16_t method,
                         wire::Writer& args, std::vector<std::uint8_t>* outs, bool* haveOuts) {
    *haveOuts = false;
    // A marshalling error is returned before a call id is taken.
    if (FAILED(args.error())) return args.error();
    Waiter w;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return RPC_E_DISCONNECTED;
        // Call ids skip 0 on wrap. The waiter lives on this stack, and its pointer in waiters_
        // stays valid because it is erased before this function returns.
        w.callId = nextCallId_++;
        if (nextCallId_ == 0) nextCallId_ = 1;
        waiters_[w.callId] = &w;
        // activeCalls_ keeps closeIfIdle from closing the connection during the call.
        ++activeCalls_;
    }
    FrameHeader h;
    h.kind = FrameKind::Request;
    h.method = method;
    h.callId = w.callId;
    h.objectId = objectId;
    // The IID goes in front of the arguments, where execute() reads it from the start of the
    // payload.
    const bool sent = sendFrame(h, &iid, sizeof iid, &args.buffer());
    if (!sent) close();  // fails the waiter below

    std::unique_lock lock(mutex_);
    bool mustClose = false;
    while (!w.done) {
        if (closed_) {
            w.done = true;
            w.hr = RPC_E_DISCONNECTED;
            break;
        }
        // The waiting thread reads for itself whenever nobody else is reading, so the reply often
        // arrives on the thread that needs it; otherwise it sleeps until a dispatch, close() or
        // wakeHelpersLocked signals it.
        if (!reading_) {
            if (!readOnceLocked(lock)) {
                mustClose = true;
                break;
            }
            // While the call is still waiting, this thread will read again, so no helper reader is
            // needed.
            wakeHelpersLocked(false, !w.done);
            continue;
        }
        w.cv.wait(lock);
    }
    waiters_.erase(w.callId);
    --activeCalls_;
    // This thread is no longer a candidate reader, so another thread may need to take the role.
    wakeHelpersLocked(false, false);  // someone else may need to read now
    lock.unlock();
    if (mustClose) {
        // close() takes mutex_, so it is called only after the lock has been released.
        close();
        lock.lock();
        if (!w.done) {
            w.done = true;
            w.hr = RPC_E_DISCONNECTED;
        }
        lock.unlock();
    }
    // The payload is handed over only when the reply carried outs.
    if (!w.haveOuts) return w.hr;
    *outs = std::move(w.payload);
    *haveOuts = true;
    return w.hr;
}

void Connection::execute(Frame& f) {
    if (f.header.kind == FrameKind::Release) {
        // The value field carries the number of references to drop.
        releaseExport(f.header.objectId, static_cast<std::uint32_t>(f.header.value));
        return;
    }
    IID iid;
    // dispatchLocked guaranteed at least sizeof(IID) payload bytes.
    std::memcpy(&iid, f.payload.data(), sizeof iid);
    wire::Reader in(std::span<const std::uint8_t>(f.payload).subspan(sizeof iid), this);
    wire::Writer out(this);
    bool malformed = false;
    bool haveOuts = false;
    HRESULT hr;
    try {
        // Object id 0 is the connection's control object; exported objects never use it.
        if (f.header.objectId == 0) {
            hr = executeControl(f.header.method, in, out, &malformed, &haveOuts);
        } else {
            ComPtr<IUnknown> target;
            hr = lookupExport(f.header.objectId, iid, &target);
            const InterfaceInfo* info = findInterfaceInfo(iid);
            if (SUCCEEDED(hr) && !info) hr = E_NOINTERFACE;
            // The method index is checked against the interface table before any stub runs.
            if (SUCCEEDED(hr) && f.header.method >= info->methodCount) hr = RPC_E_INVALIDMETHOD;
            if (SUCCEEDED(hr)) {
                const auto result = info->invoke(target.get(), f.header.method, in, out);
                hr = result.hr;
                malformed = result.malformed;
                haveOuts = result.haveOuts;
            }
        }
    } catch (...) {
        hr = RPC_E_SERVERFAULT;  // an exception escaped the object: report it, keep serving
        haveOuts = false;
    }
    // Malformed input gets no reply; the connection is closed and the caller sees
    // RPC_E_DISCONNECTED.
    if (malformed) {
        close();
        return;
    }
    sendReply(f.header.callId, hr, haveOuts ? &out : nullptr);
}

HRESULT Connection::executeControl(std::uint16_t method, wire::Reader& in, wire::Writer& out,
                                   bool* malformed, bool* haveOuts) {
    switch (static_cast<ControlMethod>(method)) {
        case ControlMethod::CreateInstance:
        case ControlMethod::GetClassObject: {
            CLSID clsid;
            IID iid;
            // The arguments must be exactly two GUIDs, with no bytes left over.
            if (!in.guid(&clsid) || !in.guid(&iid) || in.remaining() != 0) {
                *malformed = true;
                return RPC_E_INVALID_DATA;
            }
            // Only the server side answers activation.
            if (side_ != Side::Server) return E_ACCESSDENIED;
            ComPtr<IUnknown> registered =
                detail::ClassTable::instance().find(clsid, CLSCTX_LOCAL_SERVER);
            // Suspended or withdrawn: the client starts a new server.
            if (!registered) return CO_E_SERVER_STOPPING;
            ComPtr<IClassFactory> factory = registered.as<IClassFactory>();
            if (!factory) return E_NOINTERFACE;
            ComPtr<IUnknown> object;
            HRESULT hr;
            if (static_cast<ControlMethod>(method) == ControlMethod::CreateInstance) {
                hr = factory->CreateInstance(nullptr, iid, object.putVoid());
            } else {
                // The class object is wrapped for this peer, so its LockServer locks are counted
                // on this connection.
                auto peerFactory = PeerClassFactory::create(factory, weak_from_this());
                hr = peerFactory->QueryInterface(iid, object.putVoid());
            }
            if (FAILED(hr)) return hr;
            out.ref(object.get(), iid);
            *haveOuts = true;
            return out.error();
        }
        case ControlMethod::QueryInterface: {
            std::uint64_t id = 0;
            IID iid;
            if (!in.u64(&id) || !in.guid(&iid) || in.remaining() != 0) {
                *malformed = true;
                return RPC_E_INVALID_DATA;
            }
            ComPtr<IUnknown> itf;
            // Only the result is sent back; a successful lookup also caches the interface in the
            // export entry.
            return lookupExport(id, iid, &itf);
        }
        default:
            return RPC_E_INVALIDMETHOD;
    }
}

// ---- closing -------------------------------------------------------------------------------

void Connection::close() {
    std::function<void()> hook;
    std::deque<Frame> dropped;
    {
        std::lock_guard lock(mutex_);
        // Later calls return at once, so the teardown runs only once.
        if (closed_) return;
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);  // wakes the reader
        for (auto& [id, w] : waiters_) {
            if (w->done) continue;
            w->done = true;
            w->hr = RPC_E_DISCONNECTED;
            w->cv.notify_one();
        }
        // The dropped frames are destroyed when the function returns, outside the lock.
        dropped.swap(work_);  // calls of a peer that has gone are not run
        workCv_.notify_all();
        hook = std::move(closeHook_);
    }
    // Everything the peer held goes at once; the objects' own release code runs here.
    clearExports();
    while (dropServerLock()) {
    }
    if (hook) hook();
}

void Connection::closeIfIdle() {
    // Only client connections close themselves, and only with no call in flight, no exports and no
    // imports; the two locks are taken one after the other.
    if (side_ != Side::Client) return;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || activeCalls_ > 0 || hasExports_.load()) return;
    }
    {
        std::lock_guard lock(importsMutex_);
        if (!imports_.empty()) return;
    }
    close();
}

// ---- exports -------------------------------------------------------------------------------

HRESULT Connection::exportObject(IUnknown* object, const IID& iid, std::uint64_t* id) {
    ComPtr<IUnknown> identity;
    // Keying exports by their IUnknown identity gives one id per object, whatever interface it is
    // sent as; each send adds one reference.
    HRESULT hr = object->QueryInterface(IUnknown::iid, identity.putVoid());
    if (FAILED(hr)) return hr;
    std::lock_guard lock(exportsMutex_);
    auto found = exportIds_.find(identity.get());
    if (found != exportIds_.end()) {
        Export& e = exports_[found->second];
        ++e.refs;
        *id = found->second;
        return S_OK;
    }
    const std::uint64_t newId = nextExportId_++;
    Export& e = exports_[newId];
    e.identity = identity;
    e.refs = 1;
    e.interfaces.emplace_back(iid, ComPtr<IUnknown>(object));
    exportIds_[identity.get()] = newId;
    hasExports_.store(true);
    *id = newId;
    return S_OK;
}

HRESULT Connection::lookupExport(std::uint64_t id, const IID& iid, ComPtr<IUnknown>* out) {
    ComPtr<IUnknown> identity;
    {
        std::lock_guard lock(exportsMutex_);
        auto it = exports_.find(id);
        // An id that is unknown, or already released, is reported as a disconnection.
        if (it == exports_.end()) return RPC_E_DISCONNECTED;  // released already
        for (auto& [known, itf] : it->second.interfaces) {
            if (known == iid) {
                *out = itf;
                return S_OK;
            }
        }
        identity = it->second.identity;
    }
    // The object is asked outside the lock: it may be a proxy that asks its own peer.
    ComPtr<IUnknown> itf;
    const HRESULT hr = identity->QueryInterface(iid, itf.putVoid());
    if (FAILED(hr)) return hr;
    std::lock_guard lock(exportsMutex_);
    // The entry may have been released while the lock was off; the interface is still returned but
    // not cached.
    auto it = exports_.find(id);
    if (it != exports_.end()) it->second.interfaces.emplace_back(iid, itf);
    *out = itf;
    return S_OK;
}

void Connection::releaseExport(std::uint64_t id, std::uint32_t count) {
    Export dropped;
    {
        std::lock_guard lock(exportsMutex_);
        auto it = exports_.find(id);
        if (it == exports_.end()) return;
        // The decrement is clamped so an over-release stops at 0 instead of wrapping. For example,
        // with refs 3 and count 5, refs becomes 0 and the export is dropped.
        it->second.refs -= std::min<std::uint64_t>(count, it->second.refs);
        if (it->second.refs > 0) return;
        dropped = std::move(it->second);
        exportIds_.erase(dropped.identity.get());
        exports_.erase(it);
        if (exports_.empty()) hasExports_.store(false);
    }
    dropped = Export{};  // the object goes here, outside the lock
    // With nothing left exported, a client connection may now close.
    closeIfIdle();
}

void Connection::clearExports() {
    std::unordered_map<std::uint64_t, Export> dropped;
    {
        std::lock_guard lock(exportsMutex_);
        dropped.swap(exports_);
        exportIds_.clear();
        hasExports_.store(false);
    }
}

// ---- references on the wire ----------------------------------------------------------------

HRESULT Connection::writeRef(wire::Writer& w, IUnknown* object, const IID& iid) {
    // References are tagged: 0 for null, 1 for an object exported here, and 2 for the peer's own
    // object going back. Tags 1 and 2 are followed by a u64 id and the IID.
    if (!object) {
        w.u8(0);
        return S_OK;
    }
    // A proxy for the peer's own object travels back as the peer's id.
    ComPtr<IUnknown> pmUnknown;
    if (object->QueryInterface(ProxyManager::kIid, pmUnknown.putVoid()) == S_OK) {
        auto* pm = static_cast<ProxyManager*>(pmUnknown.get());
        // A proxy that belongs to a different connection is exported here as tag 1.
        if (pm->connection() == this) {
            w.u8(2);
            w.u64(pm->id());
            w.guid(iid);
            return S_OK;
        }
    }
    std::uint64_t id = 0;
    const HRESULT hr = exportObject(object, iid, &id);
    if (FAILED(hr)) return hr;
    w.u8(1);
    w.u64(id);
    w.guid(iid);
    return S_OK;
}

HRESULT Connection::readRef(wire::Reader& r, IUnknown** out, IID* iid) {
    *out = nullptr;
    std::uint8_t tag = 0;
    if (!r.u8(&tag)) return RPC_E_INVALID_DATA;
    if (tag == 0) return S_OK;
    std::uint64_t id = 0;
    // Unknown tags and id 0 mark the whole reader as failed.
    if (tag > 2 || !r.u64(&id) || !r.guid(iid) || id == 0) {
        r.fail();
        return RPC_E_INVALID_DATA;
    }
    if (tag == 2) {  // one of ours, coming back
        ComPtr<IUnknown> itf;
        const HRESULT hr = lookupExport(id, *iid, &itf);
        if (hr == RPC_E_DISCONNECTED) r.fail();  // the peer names an object it never had
        if (FAILED(hr)) return hr;
        *out = itf.detach();
        return S_OK;
    }
    return importObject(id, *iid, out);
}

HRESULT Connection::importObject(std::uint64_t id, const IID& iid, IUnknown** out) {
    ProxyManager* pm = nullptr;
    {
        std::lock_guard lock(importsMutex_);
        // Each remote id has one proxy manager, reused across every reference to that id.
        auto it = imports_.find(id);
        if (it != imports_.end()) {
            pm = it->second;
        } else {
            pm = new ProxyManager(shared_from_this(), id);
            imports_.emplace(id, pm);
        }
        ++pm->remoteRefs;  // every reference on the wire carries one remote reference
        // The temporary reference keeps the manager alive between releasing importsMutex_ and
        // queryKnown.
        pm->AddRef();      // ours, for the moment
    }
    void* itf = nullptr;
    const HRESULT hr = pm->queryKnown(iid, &itf);
    pm->Release();
    if (FAILED(hr)) return hr;
    *out = static_cast<IUnknown*>(itf);
    return S_OK;
}

ULONG Connection::releaseProxy(ProxyManager* pm) {
    std::uint32_t remote = 0;
    {
        std::lock_guard lock(importsMutex_);
        // The count drops under importsMutex_, so importObject cannot revive a manager while it is
        // being erased.
        const ULONG left = pm->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left > 0) return left;
        imports_.erase(pm->id());
        remote = pm->remoteRefs;
    }
    // The shared pointer keeps this connection alive across deleting the manager.
    auto self = shared_from_this();  // the manager may hold the last reference to us
    const std::uint64_t id = pm->id();
    delete pm;
    // One Release frame returns every remote reference the manager collected, so the peer drops
    // them all at once.
    if (remote > 0 && !isClosed()) {
        FrameHeader h;
        h.kind = FrameKind::Release;
        h.objectId = id;
        h.value = static_cast<std::int32_t>(remote);
        if (!sendFrame(h, nullptr, 0, nullptr)) close();
    }
    closeIfIdle();
    return 0;
}

}  // namespace kova::com::rpc
