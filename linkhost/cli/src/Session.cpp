// The calls behind each command of linkhost-cli.
#include "Session.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "LinkRecord.h"
#include "kova/com/object.h"
#include "kova/com/variant.h"

namespace linkhost::cli {

using namespace kova::com;

// Formats outside the lock, then writes and flushes under it. Lines from the event thread and the
// command thread therefore never interleave, and each line reaches a pipe reader at once.
void Printer::print(const Result& result) {
    const std::string line = json_ ? jsonLine(result) : textLine(result);
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

// The event sink: while a listen runs it prints each block and takes it; otherwise it refuses,
// so the data stays in the server for a later recv.
class Session::Sink : public ComObject<Session::Sink, ICommEvents> {
  public:
    explicit Sink(Printer& printer) : printer_(printer) {}
    void setListening(bool on) { listening_ = on; }
    long long taken() const { return taken_; }

    HRESULT OnError(int, char*) override { return S_OK; }
    // A null pointer or a length of zero or less still prints an event, with empty data, and still
    // counts toward taken().
    HRESULT OnDataReceived(int length, unsigned char* data, char*) override {
        if (!listening_) return S_FALSE;
        Result event{"listen", S_OK, "DataReceived", std::vector<std::uint8_t>(), {}};
        if (data && length > 0) event.data->assign(data, data + length);
        printer_.print(event);
        ++taken_;
        return S_OK;
    }

  private:
    Printer& printer_;
    // Both members are atomic: the command thread sets listening_ while the delivering thread
    // reads it, and listen() reads taken_ back.
    std::atomic<bool> listening_{false};
    std::atomic<long long> taken_{0};
};

Session::Session(ComPtr<IComm> comm, Printer& printer)
    : comm_(std::move(comm)), printer_(printer) {}

Session::~Session() {
    // point_ is set only after a successful Advise, so only a live cookie is unadvised, and that
    // happens before the link closes.
    if (point_) point_->Unadvise(cookie_);
    comm_->CloseComm();
}

bool Session::open(const LinkOptions& link) {
    link_ = link;
    const HRESULT hr = comm_->InitComm2(linkRecord(link), 0);
    if (hr != S_OK) printer_.print({"init", hr, "", std::nullopt, {}});
    return hr == S_OK;
}

// Checks stop_ and sets busy_ in one locked step. Either stop() sees the call running and cancels
// it, or this loop sees stop_ first and starts nothing more. A failed command does not end the
// run; it only makes the result false.
bool Session::run(const std::vector<Command>& commands) {
    bool ok = true;
    for (const Command& command : commands) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            busy_ = true;
        }
        Result result{command.name, S_OK, "", std::nullopt, {}};
        result.hr = runOne(command, result);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Wakes a stop() that is waiting for this call to end.
        idle_.notify_all();
        printer_.print(result);
        ok = ok && result.hr == S_OK;
    }
    return ok;
}

// CancelSendData runs with the lock released so the command thread can clear busy_. Each round
// waits at most 100 ms before cancelling again, and the method returns once no command is running.
void Session::stop() {
    std::unique_lock lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
    // A call that began just before the flag was set may not have reached the server when a
    // cancel goes out: cancel until the call has returned.
    while (busy_) {
        lock.unlock();
        char cancelled = 0;
        comm_->CancelSendData(0, &cancelled);  // 0: every request of this object
        lock.lock();
        idle_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !busy_; });
    }
}

HRESULT Session::runOne(const Command& c, Result& result) {
    // A block of no bytes still needs an address to travel as a present, empty array.
    unsigned char none = 0;
    unsigned char* out = c.data.empty() ? &none : const_cast<unsigned char*>(c.data.data());
    const int outLength = static_cast<int>(c.data.size());
    switch (c.kind) {
        case CommandKind::Send:
        case CommandKind::SendText: {
            LONG id = 0;
            const HRESULT hr = comm_->SendData(outLength, out, &id);
            // The id is reported even when SendData fails.
            result.fields.push_back({"id", static_cast<long long>(id)});
            return hr;
        }
        case CommandKind::Recv:
        case CommandKind::Xfer: {
            std::vector<std::uint8_t> in(static_cast<std::size_t>(c.length));
            int got = 0;
            const HRESULT hr =
                c.kind == CommandKind::Recv
                    ? comm_->RecvData(c.length, &got, in.data(), c.timeoutMs)
                    : comm_->SendAndRecvData(outLength, out, c.length, &got, in.data(), c.timeoutMs,
                                             c.exclusive ? 1 : 0);
            // got is clamped to the range 0..length before trimming, so the buffer never grows
            // past its allocation. For example, 3 bytes received of 4 leaves three bytes, and a
            // negative count leaves none.
            in.resize(static_cast<std::size_t>(std::clamp(got, 0, c.length)));
            result.data = std::move(in);
            return hr;
        }
        case CommandKind::Listen:
            return listen(c, result);
        case CommandKind::Config: {
            // The line as it is set now: the server answers for the shared device, whoever
            // configured it first. A TCP/IP link comes back as it was asked for.
            tCommCfg2 record = linkRecord(link_);
            // The record starts as this link's own record for the server to fill. events is read
            // even on failure, but the settings fields appear only after a successful call.
            const HRESULT hr = comm_->GetDefaultCommConfig2(&record);
            char events = 0;
            comm_->GetEventsEnable(&events);
            if (hr == S_OK) result.fields = configFields(record);
            result.fields.push_back({"events", events != 0});
            FreeCommCfg(record);
            return hr;
        }
        case CommandKind::Escape: {
            Variant in(static_cast<LONG>(c.escapeCode));
            Variant done;
            const HRESULT hr = comm_->ExtendComm(1, in, &done);
            // True only for a VT_BOOL answer with a nonzero value; any other variant type reads as
            // false.
            if (hr == S_OK) result.fields.push_back({"done", done.vt == VT_BOOL && done.boolVal});
            return hr;
        }
        case CommandKind::Cancel: {
            char cancelled = 0;
            return comm_->CancelSendData(0, &cancelled);
        }
    }
    return E_FAIL;
}

HRESULT Session::advise() {
    // Advises at most once per session, so later listens reuse the sink and the connection point.
    if (point_) return S_OK;
    auto container = comm_.as<IConnectionPointContainer>();
    if (!container) return E_NOINTERFACE;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = container->FindConnectionPoint(ICommEvents::iid, point.put());
    if (hr != S_OK) return hr;
    sink_ = Sink::create(printer_);
    hr = point->Advise(sink_->identity(), &cookie_);
    if (hr == S_OK) point_ = std::move(point);
    return hr;
}

HRESULT Session::listen(const Command& c, Result& result) {
    HRESULT hr = advise();
    if (hr != S_OK) return hr;
    // taken() counts across all listens, so the difference gives this listen's own count: 5 before
    // and 7 after reports events 2.
    const long long before = sink_->taken();
    // Listening goes on before events are enabled, so the first block delivered is not refused.
    sink_->setListening(true);
    hr = comm_->EnableEvents(1);
    if (hr == S_OK) {
        std::unique_lock lock(mutex_);
        // A negative seconds value waits only for stop(). With --seconds 0 the wait ends at once
        // unless stop_ is already set.
        if (c.seconds < 0)
            stopped_.wait(lock, [this] { return stop_; });
        else
            stopped_.wait_for(lock, std::chrono::seconds(c.seconds), [this] { return stop_; });
    }
    // Events are disabled even when enabling failed, and the sink refuses blocks again only after
    // that. The first failure is the one returned.
    const HRESULT off = comm_->EnableEvents(0);
    sink_->setListening(false);
    result.fields.push_back({"events", sink_->taken() - before});
    return hr != S_OK ? hr : off;
}

}  // namespace linkhost::cli
