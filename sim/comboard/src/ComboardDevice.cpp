// The comboard simulator: a thread serving the master side of a pseudo-terminal, answering the
// PC's frames as a board does, with plain POSIX calls.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "BoardFrames.h"
#include "kova/sim/comboard_device.h"
#include "kova/sim/pty_line.h"

namespace kova::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// The device thread (service) owns the line after construction; everything else is guarded by mu.
struct ComboardDevice::Impl {
    // Copied in by the constructor before open(); channels bounds every channel check in onControl
    // and onFrame.
    ComboardOptions options;
    std::unique_ptr<PtyLine> line;
    // Taken from the line in open() and used by run() and flush() for every read and write.
    int master = -1;  // the line's

    mutable std::mutex mu;
    mutable std::condition_variable framesMore;
    // Fed each chunk run() reads; its bad() count is what badBytes() reports.
    board::Parser parser;
    // Every parsed frame in arrival order, including control frames and frames on channels the
    // board lacks; framesMore is signalled on each push.
    std::vector<BoardFrame> received;
    // Bytes waiting for the master, drained by flush(); acks, replies, sendRaw bytes and stray
    // bytes all share this one queue, so they go out in the order they were queued.
    Bytes outgoing;
    // Per channel, (request, reply) pairs searched in insertion order, so with duplicate requests
    // the earliest pair wins.
    std::map<int, std::vector<std::pair<Bytes, Bytes>>> scripts;
    std::map<int, char> baud;
    // The whole 10-byte F command payload as received, keyed by channel number.
    std::map<int, std::string> lineCtrl;
    bool noAck = false;
    bool silent = false;
    // Each spoils only the next queueFrame; several set together spoil that same frame.
    bool badCheck = false, badLength = false, missingEtx = false;  // for the next frame out
    LineService service;                                           // last: its thread goes first

    void open();
    void run();
    void poke() const { service.poke(); }
    // Queues a frame, spoiled by a pending fault. mu held.
    void queueFrame(int channel, const Bytes& payload);
    // While silent, everything is dropped here, acks and replies alike, so Silence needs no check
    // elsewhere.
    void queueRaw(const Bytes& bytes) {
        if (!silent) outgoing.insert(outgoing.end(), bytes.begin(), bytes.end());
    }
    void onFrame(board::Parser::Frame f);              // mu held
    void onControl(const Bytes& payload);              // mu held
    bool scripted(int channel, const Bytes& payload);  // mu held
    void flush();
};

// Whitespace anywhere is ignored and the rest read as digit pairs: "0a 1B" gives {0x0a, 0x1b},
// "abc" fails for its odd count; empty or all-space text succeeds with no bytes, so callers reject
// empty results themselves.
std::vector<std::uint8_t> parseHexBytes(const std::string& text, bool* ok) {
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    Bytes bytes;
    *ok = digits.size() % 2 == 0;
    for (std::size_t i = 0; *ok && i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1]))) {
            *ok = false;
            break;
        }
        // Both digits were checked as hex just above, so std::stoi cannot throw here.
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    // A failure returns nothing rather than the bytes parsed before the bad pair.
    if (!*ok) bytes.clear();
    return bytes;
}

void ComboardDevice::Impl::open() {
    // EchoDevice passes its rawLine option in this position; false leaves the line at the system's
    // default settings.
    line = std::make_unique<PtyLine>(options.port, false);
    master = line->master();
}

void ComboardDevice::Impl::queueFrame(int channel, const Bytes& payload) {
    // The frame is STX, length, channel, two fixed bytes, payload, ETX, check, so for payload "ab"
    // the length byte is at 1, ETX at 7 and the check at 8.
    Bytes f = board::frame(channel, payload);
    if (badCheck) f.back() = static_cast<std::uint8_t>(f.back() ^ 0x5a);
    if (badLength) ++f[1];
    if (missingEtx) f[f.size() - 2] = 0x04;
    // All three are reset together, so a fault set after this frame waits for the next one.
    badCheck = badLength = missingEtx = false;
    queueRaw(f);
}

// True whenever the channel has any script, even when no request matched; then nothing is queued,
// so a scripted channel never echoes.
bool ComboardDevice::Impl::scripted(int channel, const Bytes& payload) {
    const auto found = scripts.find(channel);
    if (found == scripts.end()) return false;
    for (const auto& [request, reply] : found->second)
        if (request == payload) {
            queueFrame(channel, reply);
            break;
        }
    return true;
}

// The control commands, answered for the channels this board has.
void ComboardDevice::Impl::onControl(const Bytes& p) {
    // Accepts a channel character only if it names a channel from 1 to options.channels; on a
    // 10-channel board 'c' (channel 12) fails and the command falls through to the channel-0
    // scripts.
    const auto has = [&](std::uint8_t c) {
        const int ch = board::channelNumber(c);
        return ch >= 1 && ch <= options.channels;
    };
    // "B<ch>,?" asks for a baud code, "B<ch>,<code>" sets one; the code byte is stored without
    // checking.
    if (p.size() == 4 && p[0] == 'B' && p[2] == ',' && has(p[1])) {
        const int ch = board::channelNumber(p[1]);
        if (p[3] == '?') {
            // count() is checked first, so the query never inserts a map entry; a never-set
            // channel reports '4'.
            const char code = baud.count(ch) ? baud[ch] : '4';
            queueFrame(0, {'B', p[1], ',', static_cast<std::uint8_t>(code)});
        } else {
            baud[ch] = static_cast<char>(p[3]);
            queueFrame(0, {'s'});
        }
        return;
    }
    // For example "F3,1,7,2,1"; only the channel is checked, the other fields are stored as they
    // are.
    if (p.size() == 10 && p[0] == 'F' && p[2] == ',' && has(p[1])) {
        lineCtrl[board::channelNumber(p[1])] = std::string(p.begin(), p.end());
        queueFrame(0, {'s'});
        return;
    }
    // Any other control payload gets an answer only from a matching channel-0 script; otherwise
    // the PC gets just the ack.
    scripted(0, p);
}

void ComboardDevice::Impl::onFrame(board::Parser::Frame f) {
    // Recorded before any check, so even frames on missing channels show up in frames() and wake
    // waitFrames.
    received.push_back({f.channel, f.payload, Clock::now()});
    framesMore.notify_all();
    // Queued ahead of any reply, so the PC reads the '0' before the answering frame.
    if (!noAck) queueRaw({'0'});
    if (f.channel == 0) return onControl(f.payload);
    // Frames on channels above the board's count get only the ack.
    if (f.channel > options.channels) return;  // no such channel on this board
    if (!scripted(f.channel, f.payload)) queueFrame(f.channel, f.payload);
}

void ComboardDevice::Impl::flush() {
    std::lock_guard lock(mu);
    while (!outgoing.empty()) {
        const ssize_t n = ::write(master, outgoing.data(), outgoing.size());
        if (n <= 0) return;  // the line is full; poll says when it has room again
        outgoing.erase(outgoing.begin(), outgoing.begin() + n);
    }
}

void ComboardDevice::Impl::run() {
    std::uint8_t buffer[4096];
    for (;;) {
        bool wantWrite;
        {
            std::lock_guard lock(mu);
            if (service.stopping()) return;
            // POLLOUT is asked only when bytes wait; a master with room would otherwise wake poll
            // at once, every time.
            wantWrite = !outgoing.empty();
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                         {service.wakeFd(), POLLIN, 0}};
        // No timeout: poke() and stop() end the wait through the wake descriptor; EINTR just
        // starts another round, any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Emptied so the next poll blocks again instead of returning at once on the same wake-up.
        if (fds[1].revents & POLLIN) service.drain();
        if (fds[0].revents & POLLIN) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                // One lock covers the whole chunk, since onFrame and everything it calls expect mu
                // to be held.
                std::lock_guard lock(mu);
                for (auto& f : parser.feed(buffer, static_cast<std::size_t>(got)))
                    onFrame(std::move(f));
            }
        }
        // Runs every round, so bytes queued by onFrame, sendFrame or injectFault go out without
        // waiting for a separate POLLOUT round.
        flush();
    }
}

ComboardDevice::ComboardDevice(const ComboardOptions& options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    // Opened before the thread starts, so run() never sees master at -1.
    impl_->open();
    impl_->service.start([impl = impl_.get()] { impl->run(); });
}

ComboardDevice::~ComboardDevice() {
    // The service is stopped while every Impl member is still alive, before impl_ is destroyed.
    impl_->service.stop();
}

const std::filesystem::path& ComboardDevice::linePath() const {
    return impl_->line->linePath();
}
int ComboardDevice::port() const {
    return impl_->line->port();
}

void ComboardDevice::addScript(int channel, Bytes request, Bytes reply) {
    std::lock_guard lock(impl_->mu);
    // Appended, so a script line loaded later cannot override an earlier pair with the same
    // request.
    impl_->scripts[channel].emplace_back(std::move(request), std::move(reply));
}

bool ComboardDevice::loadScript(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // '#' starts a comment anywhere on the line.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        int channel = -1;
        std::string request, reply;
        // Lines without a leading integer are skipped silently, not only blank and comment lines.
        if (!(fields >> channel)) continue;  // blank or comment
        bool ok1 = false, ok2 = false;
        // Hex fields are whitespace-split words here; a missing reply leaves an empty string,
        // whose empty result is rejected below.
        fields >> request >> reply;
        Bytes req = parseHexBytes(request, &ok1), rep = parseHexBytes(reply, &ok2);
        // Channel 0 scripts answer control commands that onControl does not handle itself.
        if (channel < 0 || channel > 12 || !ok1 || !ok2 || req.empty() || rep.empty()) {
            *error = file.string() + ":" + std::to_string(number) +
                     ": expected CHANNEL REQUEST-HEX REPLY-HEX";
            // Stops at the first bad line; script lines before it stay added.
            return false;
        }
        addScript(channel, std::move(req), std::move(rep));
    }
    return true;
}

void ComboardDevice::sendFrame(int channel, std::span<const std::uint8_t> payload) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->queueFrame(channel, Bytes(payload.begin(), payload.end()));
    }
    // Wakes run() so it polls with POLLOUT for the new bytes instead of waiting for input from the
    // PC.
    impl_->poke();
}

void ComboardDevice::sendRaw(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(impl_->mu);
        // Unlike sendFrame, this leaves pending frame faults untouched.
        impl_->queueRaw(Bytes(bytes.begin(), bytes.end()));
    }
    impl_->poke();
}

void ComboardDevice::injectFault(BoardFault fault) {
    {
        std::lock_guard lock(impl_->mu);
        switch (fault) {
            case BoardFault::BadCheck:
                impl_->badCheck = true;
                break;
            case BoardFault::BadLength:
                impl_->badLength = true;
                break;
            case BoardFault::MissingEtx:
                impl_->missingEtx = true;
                break;
            case BoardFault::StrayBytes:
                impl_->queueRaw({'x', 'y', 0xff, 'z'});
                break;
            case BoardFault::NoAck:
                impl_->noAck = true;
                break;
            case BoardFault::Silence:
                impl_->silent = true;
                // Bytes already queued are dropped too, and nothing is queued until clearFaults.
                impl_->outgoing.clear();
                break;
            case BoardFault::Channel13:
                // Built without queueFrame, so pending BadCheck, BadLength and MissingEtx flags
                // stay for the next real frame.
                impl_->queueRaw(board::frame(13, {'1', '3'}));
                break;
        }
    }
    impl_->poke();
}

void ComboardDevice::clearFaults() {
    std::lock_guard lock(impl_->mu);
    // Bytes Silence dropped are not restored; pending spoiling flags are dropped as well.
    impl_->noAck = impl_->silent = false;
    impl_->badCheck = impl_->badLength = impl_->missingEtx = false;
}

std::vector<BoardFrame> ComboardDevice::frames() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received;
}

std::size_t ComboardDevice::frameCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->received.size();
}

bool ComboardDevice::waitFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // The predicate is checked first, so a count already reached returns true without waiting;
    // count includes every frame received since the last clearFrames.
    return impl_->framesMore.wait_for(lock, timeout,
                                      [&] { return impl_->received.size() >= count; });
}

std::size_t ComboardDevice::badBytes() const {
    std::lock_guard lock(impl_->mu);
    return impl_->parser.bad();
}

char ComboardDevice::baudCode(int channel) const {
    std::lock_guard lock(impl_->mu);
    const auto found = impl_->baud.find(channel);
    // 0 for a never-set channel, where a "?" query from the PC would answer '4'.
    return found == impl_->baud.end() ? 0 : found->second;
}

std::string ComboardDevice::lineControl(int channel) const {
    std::lock_guard lock(impl_->mu);
    const auto found = impl_->lineCtrl.find(channel);
    return found == impl_->lineCtrl.end() ? std::string() : found->second;
}

void ComboardDevice::clearFrames() {
    std::lock_guard lock(impl_->mu);
    // The parser's bad-byte count is kept.
    impl_->received.clear();
}

}  // namespace kova::sim
