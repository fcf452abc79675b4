// Pseudo-terminal runner of the simulated module.
#include "kova/sim/vr31/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kova/fs.h"
#include "kova/io/line_rate.h"

namespace kova::sim::vr31 {

namespace {

// A partial frame older than this is dropped, as a module's receiver resets after a pause.
constexpr auto kStaleInput = std::chrono::milliseconds(500);

// Throws with the current errno, so it has to be called straight after the failing call, before
// any other call can change errno.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it when destroyed. Copying is deleted, and move assignment swaps,
// so the descriptor held before lands in the temporary and is closed when that temporary dies.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

// Shared between the caller's thread and the run thread. Fields marked as guarded are touched only
// under mutex, and changed is notified after every pass of run so that the wait methods re-check
// their predicates.
struct Simulator::Impl {
    Impl(Scenario scenario, int port) : module(std::move(scenario)), port(port) {}

    Module module;  // guarded by mutex
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t lost = 0;  // guarded by mutex
    int port;
    std::filesystem::path line;
    Fd master;
    Fd slave;  // held open so that the line keeps its settings and never hangs up
    Fd wake;
    bool stopping = false;  // guarded by mutex
    std::thread thread;

    // Opens the pseudo-terminal pair, then the eventfd that wakes run, then the optional comN
    // link. Any failure throws, and descriptors already opened are closed by their Fd owners when
    // Impl is destroyed.
    void open() {
        master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (master.get() < 0) fail("posix_openpt");
        // Both calls must succeed before the slave can be opened by name; either failure is
        // reported as unlockpt.
        if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) fail("unlockpt");
        char name[128];
        if (::ptsname_r(master.get(), name, sizeof name) != 0) fail("ptsname_r");
        line = name;
        slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.get() < 0) fail("open pts");
        // The line stays at the system's default (cooked) settings, as a port nobody has set up:
        // the driver must make it raw itself.
        ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
        // Written by poke and drained by run, so a poll in run returns at once when the destructor
        // sets stopping.
        wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (wake.get() < 0) fail("eventfd");
        // A port of 0 or below leaves the line unlinked, and the destructor then skips the unlink
        // too.
        if (port > 0 && !kova::fs::linkDevice("com" + std::to_string(port), line))
            fail("linkDevice");
    }

    // Reads the rate through the slave end and takes no lock, as it touches no guarded field.
    unsigned long lineBaud() const { return kova::io::lineRate(slave.get()); }

    // Separate from mutex because send runs outside it, so a line that stays full doesn't block
    // queries or the wait methods.
    std::mutex sendMutex;  // one writer on the line at a time

    // Keeps writing to the nonblocking master until every byte is out. On a zero write, EAGAIN or
    // EINTR it waits up to 100 ms for room and checks stopping after each timeout, so a peer that
    // never reads cannot hold up the destructor's join. Any other error drops the rest.
    void send(const Bytes& bytes) {
        std::lock_guard sending(sendMutex);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{master.get(), POLLOUT, 0};
            if (::poll(&p, 1, 100) == 0) {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
        }
    }

    void poke() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wake.get(), &one, sizeof one);
    }

    void run() {
        auto lastInput = Clock::now();
        for (;;) {
            // -1 makes poll wait with no limit while the module has nothing scheduled.
            int timeoutMs = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                if (const auto due = module.nextDue()) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
                    // duration_cast truncates, so 1 ms is added to avoid waking just before the
                    // due time: 29.6 ms left gives 29, and poll waits 30. Past-due times clamp to
                    // 0.
                    timeoutMs = static_cast<int>(std::max<long long>(0, left.count() + 1));
                }
            }
            pollfd fds[2] = {{master.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            ::poll(fds, 2, timeoutMs);
            // Draining the counter stops the next poll from returning at once.
            if (fds[1].revents & POLLIN) {
                std::uint64_t drained;
                [[maybe_unused]] auto r = ::read(wake.get(), &drained, sizeof drained);
            }
            Bytes input(4096);
            ssize_t n = 0;
            // At most 4096 bytes per pass; the rest waits for the next pass. A failed read gives
            // empty input.
            if (fds[0].revents & POLLIN) n = ::read(master.get(), input.data(), input.size());
            input.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            Bytes out;
            {
                std::lock_guard lock(mutex);
                const auto now = Clock::now();
                if (!input.empty()) {
                    // A gap of more than 500 ms since the last input throws away a half-received
                    // frame. lastInput starts when the thread starts.
                    if (now - lastInput > kStaleInput) module.dropPartialInput();
                    lastInput = now;
                    // When the module checks the rate and the driver's line rate differs, the
                    // bytes are only counted as lost and never reach the module.
                    if (module.checksBaud() && lineBaud() != module.baud()) {
                        lost += input.size();
                    } else {
                        out = module.receive(input, now);
                    }
                }
                // Runs on every pass, even without input, so timed output follows nextDue. Its
                // bytes go after any reply to this pass's input.
                const Bytes due = module.tick(now);
                out.insert(out.end(), due.begin(), due.end());
            }
            changed.notify_all();
            // Sent outside mutex so that queries can go on while the write waits for room.
            if (!out.empty()) send(out);
        }
    }
};

// open runs before the thread starts, so run sees ready descriptors. If open throws, no thread
// exists and impl_ closes what was opened.
Simulator::Simulator(Scenario scenario, int port)
    : impl_(std::make_unique<Impl>(std::move(scenario), port)) {
    impl_->open();
    impl_->thread = std::thread([this] { impl_->run(); });
}

// stopping is set under the lock, then poke wakes poll, then join waits for run to return before
// Impl's members go away. A send blocked in poll notices stopping after its next 100 ms timeout.
Simulator::~Simulator() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->poke();
    impl_->thread.join();
    if (impl_->port > 0) kova::fs::unlinkDevice("com" + std::to_string(impl_->port));
}

const std::filesystem::path& Simulator::linePath() const {
    return impl_->line;
}
int Simulator::port() const {
    return impl_->port;
}

void Simulator::addFault(const Fault& fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->module.addFault(fault);
}

void Simulator::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->module.clearFaults();
}

// Writes straight to the line without touching the module; sendMutex keeps these bytes from
// interleaving with run's replies.
void Simulator::sendUnasked(const Bytes& bytes) {
    impl_->send(bytes);
}

std::vector<Incoming> Simulator::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.requests();
}

std::vector<Incoming> Simulator::downloads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.downloads();
}

std::size_t Simulator::framesReceived() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.framesReceived();
}

Bytes Simulator::firmware() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.firmware();
}

std::map<std::uint32_t, Bytes> Simulator::programMemory() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.programMemory();
}

std::uint16_t Simulator::machineState() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.machineState();
}

unsigned long Simulator::moduleBaud() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.baud();
}

int Simulator::notesDeposited() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.notesDeposited();
}

int Simulator::notesReturned() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->module.notesReturned();
}

unsigned long Simulator::lineBaud() const {
    return impl_->lineBaud();
}

std::size_t Simulator::bytesLost() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lost;
}

// Checks the predicate before waiting, so a count already reached returns true at once. It returns
// false if the timeout passes first. Wakeups come from run's notify after each pass.
bool Simulator::waitRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return impl_->module.requests().size() >= count; });
}

// Same as waitRequests, counting received frames instead.
bool Simulator::waitFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return impl_->module.framesReceived() >= count; });
}

}  // namespace kova::sim::vr31
