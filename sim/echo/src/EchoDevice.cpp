// The echo device: a pseudo-terminal pair whose master side a thread of its own serves, sending
// back what the line's user writes (after a delay, in pieces, or not at all) and unasked bytes on
// request. Not a client of the I/O layer: it plays the device, with plain POSIX calls.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>

#include "kova/sim/echo_device.h"
#include "kova/sim/pty_line.h"

namespace kova::sim {

using Clock = std::chrono::steady_clock;

// Thread use: the device thread (service) owns the line after construction; every
// other member is guarded by mu.
struct EchoDevice::Impl {
    struct Piece {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
        std::size_t written = 0;
    };

    EchoOptions options;  // guarded by mu
    std::unique_ptr<PtyLine> line;
    int master = -1;  // the line's

    mutable std::mutex mu;
    mutable std::condition_variable receivedMore;
    std::vector<std::uint8_t> received;  // guarded by mu
    std::size_t sent = 0;                // guarded by mu
    std::deque<Piece> outgoing;          // guarded by mu; due times never decrease
    LineService service;                 // last: its thread goes first

    void open();
    void run();
    void poke() const { service.poke(); }
    // Queues bytes to go out at `due` or after what is queued already. mu held.
    void queue(std::vector<std::uint8_t> bytes, Clock::time_point due) {
        if (!outgoing.empty()) due = std::max(due, outgoing.back().due);
        outgoing.push_back({due, std::move(bytes), 0});
    }
    void onReceived(const std::uint8_t* data, std::size_t n);
    int pollTimeoutMs();
    void sendDue();
};

void EchoDevice::Impl::open() {
    line = std::make_unique<PtyLine>(options.port, options.rawLine);
    master = line->master();
}

void EchoDevice::Impl::onReceived(const std::uint8_t* data, std::size_t n) {
    std::lock_guard lock(mu);
    received.insert(received.end(), data, data + n);
    receivedMore.notify_all();
    if (!options.echo) return;
    auto due = Clock::now() + options.delay;
    const std::size_t piece = options.pieceSize ? options.pieceSize : n;
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t len = std::min(piece, n - at);
        queue({data + at, data + at + len}, due);
        due += options.pieceGap;
    }
}

int EchoDevice::Impl::pollTimeoutMs() {
    std::lock_guard lock(mu);
    if (outgoing.empty()) return -1;
    const auto left = outgoing.front().due - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void EchoDevice::Impl::sendDue() {
    std::lock_guard lock(mu);
    const auto now = Clock::now();
    while (!outgoing.empty() && outgoing.front().due <= now) {
        Piece& p = outgoing.front();
        const ssize_t n = ::write(master, p.bytes.data() + p.written, p.bytes.size() - p.written);
        if (n <= 0) return;  // the line is full; poll says when it has room again
        p.written += static_cast<std::size_t>(n);
        sent += static_cast<std::size_t>(n);
        if (p.written == p.bytes.size()) outgoing.pop_front();
    }
}

void EchoDevice::Impl::run() {
    std::uint8_t buffer[4096];
    for (;;) {
        bool wantWrite = false;
        {
            std::lock_guard lock(mu);
            if (service.stopping()) return;
            wantWrite = !outgoing.empty() && outgoing.front().due <= Clock::now();
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {service.wakeFd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, wantWrite ? -1 : pollTimeoutMs());
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) service.drain();
        if (fds[0].revents & POLLIN) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) onReceived(buffer, static_cast<std::size_t>(got));
        }
        sendDue();
    }
}

EchoDevice::EchoDevice(const EchoOptions& options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->open();
    impl_->service.start([impl = impl_.get()] { impl->run(); });
}

EchoDevice::~EchoDevice() {
    impl_->service.stop();
}

const std::filesystem::path& EchoDevice::linePath() const {
    return impl_->line->linePath();
}
int EchoDevice::port() const {
    return impl_->options.port;
}

void EchoDevice::setEcho(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->options.echo = on;
}

void EchoDevice::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    impl_->options.delay = delay;
}

void EchoDevice::setPieces(std::size_t pieceSize, std::chrono::milliseconds gap) {
    std::lock_guard lock(impl_->mu);
    impl_->options.pieceSize = pieceSize;
    impl_->options.pieceGap = gap;
}

void EchoDevice::sendUnasked(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->queue({bytes.begin(), bytes.end()}, Clock::now());
    }
    impl_->poke();
}

std::vector<std::uint8_t> EchoDevice::received() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}

std::size_t EchoDevice::receivedCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received.size();
}

bool EchoDevice::waitReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->receivedMore.wait_for(lock, timeout,
                                        [&] { return impl_->received.size() >= count; });
}

std::size_t EchoDevice::sentCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->sent;
}

void EchoDevice::clearReceived() {
    std::lock_guard lock(impl_->mu);
    impl_->received.clear();
}

}  // namespace kova::sim
