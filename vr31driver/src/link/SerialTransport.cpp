// Serial line of the module link on the platform serial layer. Reads and writes are blocking
// calls bounded by the line's time-outs, set for each call, so that the waiting thread moves its
// own I/O on; a stop request aborts the call that waits (a purge without clearing).
#include "link/SerialTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "kova/io/handle.h"
#include "kova/io/overlapped.h"
#include "kova/io/serial.h"

namespace kova::vr31 {

namespace {

constexpr std::uint32_t kQueueSize = 2048;
constexpr std::uint32_t kMaxRead = 2048;
// Write time-out of the line itself: 100 ms per byte plus 100 ms.
constexpr std::uint32_t kWriteMsPerByte = 100;
constexpr std::uint32_t kWriteMsConstant = 100;

// The property bit that says a line can run at `baud`: one of the eight common rates, or for
// any other rate the bit of a line that takes any rate it is given.
std::uint32_t baudBit(unsigned long baud) {
    switch (baud) {
        case 1200:
            return io::kBaud1200;
        case 2400:
            return io::kBaud2400;
        case 4800:
            return io::kBaud4800;
        case 9600:
            return io::kBaud9600;
        case 19200:
            return io::kBaud19200;
        case 38400:
            return io::kBaud38400;
        case 57600:
            return io::kBaud57600;
        case 115200:
            return io::kBaud115200;
        default:
            return baud > 0 && baud <= io::kMaxDword ? io::kBaudUser : 0;
    }
}

// Time-outs of a write that ends after `writeMs`. A total of 0 would mean "no time-out", so
// the shortest wait is 1 ms.
io::CommTimeouts writeTimeouts(std::uint32_t writeMs) {
    return io::CommTimeouts{0, 0, 1, 0, std::max<std::uint32_t>(writeMs, 1)};
}

// Time-outs of a read that returns as soon as bytes have arrived, with all that have, or after
// `readMs` with none.
io::CommTimeouts firstBytesTimeouts(std::uint32_t readMs) {
    return io::CommTimeouts{io::kMaxDword, io::kMaxDword,
                            std::clamp<std::uint32_t>(readMs, 1, io::kMaxDword - 1), 0,
                            kWriteMsConstant};
}

}  // namespace

struct SerialTransport::Line {
    io::IoHandle handle;
};

SerialTransport::SerialTransport() = default;
SerialTransport::~SerialTransport() {
    close();
}

bool SerialTransport::open(const SerialSettings& settings) {
    close();
    auto line = std::make_unique<Line>();
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", settings.port);
    line->handle =
        io::createFile(name, io::kGenericRead | io::kGenericWrite, 0, io::kOpenExisting, 0);
    if (!line->handle) return false;

    io::CommProp properties;
    if (!io::getCommProperties(line->handle, &properties) ||
        !(properties.settableBaud & baudBit(settings.baud)))
        return false;

    io::Dcb dcb;
    if (!io::getCommState(line->handle, &dcb)) return false;
    dcb.binary = 1;
    dcb.parityCheck = 0;
    dcb.outxCtsFlow = 0;
    dcb.outxDsrFlow = 0;
    dcb.dtrControl = io::kDtrControlDisable;
    dcb.dsrSensitivity = 0;
    dcb.baudRate = static_cast<std::uint32_t>(settings.baud);
    dcb.byteSize = 8;
    dcb.parity = settings.parity;
    dcb.stopBits = io::kOneStopBit;
    // A line that refuses these settings would talk at another rate or parity than asked:
    // that is a failed open, not a working one.
    if (!io::setCommState(line->handle, dcb)) return false;

    // The line's own settings between calls; each read and write sets its time-outs.
    const io::CommTimeouts timeouts{65535, 0, 0, kWriteMsPerByte, kWriteMsConstant};
    if (!io::setCommTimeouts(line->handle, timeouts)) return false;
    if (!io::setupComm(line->handle, kQueueSize, kQueueSize)) return false;

    std::lock_guard lock(lineMutex_);
    line_ = std::move(line);
    aheadBegin_ = aheadEnd_ = 0;
    lineEmptied_ = false;
    return true;
}

void SerialTransport::close() {
    std::unique_ptr<Line> old;
    {
        std::lock_guard lock(lineMutex_);
        old = std::move(line_);
    }
    if (old) old->handle.close();
}

bool SerialTransport::isOpen() const {
    std::lock_guard lock(lineMutex_);
    return static_cast<bool>(line_);
}

void SerialTransport::wakeWaiter() {
    std::lock_guard lock(lineMutex_);
    if (line_) io::purgeComm(line_->handle, io::kPurgeRxAbort | io::kPurgeTxAbort);
}

bool SerialTransport::write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    return send(bytes, timeoutMs, true);
}

bool SerialTransport::writeAfterAnswer(std::span<const std::uint8_t> bytes,
                                       std::uint32_t timeoutMs) {
    // The answer's read emptied the line a moment ago: dropping what it took along is the purge.
    return send(bytes, timeoutMs, !lineEmptied_);
}

bool SerialTransport::send(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs,
                           bool purgeLine) {
    if (!line_ || stopRequested()) return false;
    const io::IoHandle& h = line_->handle;
    // Every unread input goes before a transmission, so that an answer is never taken from an
    // earlier exchange. (The line's error state needs no clearing: this system's serial layer
    // never holds I/O back for a line error.)
    aheadBegin_ = aheadEnd_ = 0;
    lineEmptied_ = false;
    if (purgeLine)
        io::purgeComm(
            h, io::kPurgeTxAbort | io::kPurgeRxAbort | io::kPurgeTxClear | io::kPurgeRxClear);
    const auto count = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t lineMs = kWriteMsPerByte * count + kWriteMsConstant;
    if (!io::setCommTimeouts(h, writeTimeouts(std::min(timeoutMs, lineMs)))) return false;
    std::uint32_t written = 0;
    return io::writeFile(h, bytes.data(), count, &written) && written == count;
}

bool SerialTransport::refill(std::size_t most, std::uint32_t timeoutMs) {
    const io::IoHandle& h = line_->handle;
    lineEmptied_ = false;
    if (!io::setCommTimeouts(h, firstBytesTimeouts(timeoutMs))) return false;
    std::uint32_t got = 0;
    if (!io::readFile(h, ahead_.data(), static_cast<std::uint32_t>(most), &got) || got == 0)
        return false;
    aheadBegin_ = 0;
    aheadEnd_ = got;
    lineEmptied_ = got < most;
    return true;
}

bool SerialTransport::readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs,
                                std::size_t readAlong) {
    if (!line_ || stopRequested() || bytes.empty() || bytes.size() > kMaxRead) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t got = 0;
    for (;;) {
        const std::size_t n = std::min(bytes.size() - got, aheadEnd_ - aheadBegin_);
        std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(aheadBegin_), n,
                    bytes.begin() + static_cast<std::ptrdiff_t>(got));
        aheadBegin_ += n;
        got += n;
        if (got == bytes.size()) return !stopRequested();
        // The time-out bounds the whole read, however many pieces the bytes come in.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::size_t most = std::min(bytes.size() - got + readAlong, ahead_.size());
        if (!refill(most, static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0))) ||
            stopRequested())
            return false;
    }
}

std::optional<std::size_t> SerialTransport::readTransfer(std::span<std::uint8_t> bytes,
                                                         std::uint32_t timeoutMs) {
    if (!line_) return std::nullopt;
    std::uint32_t errors = 0;
    io::ComStat stat;
    if (!io::clearCommError(line_->handle, &errors, &stat)) return std::nullopt;
    const std::size_t waiting = stat.inQueue + (aheadEnd_ - aheadBegin_);
    if (waiting == 0) return std::nullopt;
    const std::size_t count = std::min<std::size_t>({bytes.size(), kMaxRead, waiting});
    if (!readExact(bytes.first(count), timeoutMs)) return std::nullopt;
    return count;
}

}  // namespace kova::vr31
