// SIGTERM and SIGINT through a self-pipe: the handler writes one byte, a thread reads it and
// calls the server's stop function.
#include "kova/fault/shutdown_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "kova/fault/alt_stack.h"

namespace kova::fault {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
constexpr unsigned char kQuit = 0;  // from the destructor: no signal, end the thread

// The write end of the live object's pipe, -1 when there is none. Read by the handler.
std::atomic<int> gPipe{-1};
struct sigaction gPrevious[2];

void onShutdownSignal(int signal) {
    const int saved = errno;
    const int fd = gPipe.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        (void)!::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    int none = -1;
    if (!gPipe.compare_exchange_strong(none, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    try {
        thread_ = std::thread([this] { watch(); });
    } catch (const std::exception&) {
        gPipe.store(-1);
        return;
    }
    struct sigaction action {};
    action.sa_handler = onShutdownSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

ShutdownSignals::~ShutdownSignals() {
    if (thread_.joinable()) {
        for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
        gPipe.store(-1);
        // Blocking for this one byte: the thread must see it even when the pipe is full.
        ::fcntl(writeFd_, F_SETFL, 0);
        (void)!::write(writeFd_, &kQuit, 1);
        thread_.join();
    }
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
}

void ShutdownSignals::watch() {
    ensureAltStack();
    for (;;) {
        pollfd fd{readFd_, POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0) continue;  // EINTR: a signal is arriving
        unsigned char bytes[16];
        const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kQuit) return;
            received_.store(bytes[i]);
            try {
                if (onSignal_) onSignal_();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "shutdown on signal %d failed: %s\n", bytes[i], e.what());
            } catch (...) {
                std::fprintf(stderr, "shutdown on signal %d failed\n", bytes[i]);
            }
        }
    }
}

}  // namespace kova::fault
