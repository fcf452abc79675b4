// Serial line of the module link on the platform serial layer: overlapped reads and writes whose
// waits a stop request ends by setting their events, and which never outlive their call.
#include "link/SerialTransport.h"

#include <algorithm>
#include <cstdio>

#include "kova/io/handle.h"
#include "kova/io/overlapped.h"
#include "kova/io/serial.h"
#include "kova/sync/sync.h"

namespace kova::vr31 {

namespace {

constexpr std::uint32_t kQueueSize = 2048;
constexpr std::uint32_t kMaxRead = 2048;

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
            return 0;
    }
}

}  // namespace

struct SerialTransport::Line {
    io::IoHandle handle;
    io::Overlapped writeRecord{sync::Event::create(sync::ResetMode::Manual, true)};
    io::Overlapped readRecord{sync::Event::create(sync::ResetMode::Manual, true)};

    // Waits for a started operation: its event within the time-out, then its result. A wait that
    // ends without the result (time-out, or the event set by a stop request) cancels the
    // operation, so that it never touches the caller's buffer after this returns.
    bool finish(io::Overlapped& record, std::uint32_t timeoutMs, const Transport& owner,
                std::uint32_t& bytes) {
        if (!owner.stopRequested() &&
            sync::waitForSingle(record.event, timeoutMs) == sync::kWaitObject0 &&
            io::getOverlappedResult(handle, &record, &bytes, false))
            return true;
        if (!record.completed()) io::cancelIoEx(handle, &record);
        return false;
    }
};

SerialTransport::SerialTransport() = default;
SerialTransport::~SerialTransport() {
    close();
}

bool SerialTransport::open(const SerialSettings& settings) {
    close();
    auto line = std::make_unique<Line>();
    if (!line->writeRecord.event || !line->readRecord.event) return false;
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", settings.port);
    line->handle = io::createFile(name, io::kGenericRead | io::kGenericWrite, 0, io::kOpenExisting,
                                  io::kFileFlagOverlapped);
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

    const io::CommTimeouts timeouts{65535, 0, 0, 100, 100};
    if (!io::setCommTimeouts(line->handle, timeouts)) return false;
    if (!io::setupComm(line->handle, kQueueSize, kQueueSize)) return false;

    std::lock_guard lock(lineMutex_);
    line_ = std::move(line);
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
    if (line_) {
        line_->writeRecord.event.set();
        line_->readRecord.event.set();
    }
}

bool SerialTransport::write(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) {
    if (!line_ || stopRequested()) return false;
    Line& l = *line_;
    // Every unread input goes before a transmission, so that an answer is never taken from an
    // earlier exchange. (The line's error state needs no clearing here: this system's serial
    // layer never holds I/O back for a line error.)
    io::purgeComm(l.handle,
                  io::kPurgeTxAbort | io::kPurgeRxAbort | io::kPurgeTxClear | io::kPurgeRxClear);
    l.writeRecord.clear();
    std::uint32_t written = 0;
    if (io::writeFile(l.handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written,
                      &l.writeRecord))
        return written == bytes.size();
    if (lastError() != err::kIoPending) return false;
    return l.finish(l.writeRecord, timeoutMs, *this, written) && written == bytes.size();
}

bool SerialTransport::readExact(std::span<std::uint8_t> bytes, std::uint32_t timeoutMs) {
    if (!line_ || stopRequested() || bytes.empty() || bytes.size() > kMaxRead) return false;
    Line& l = *line_;
    l.readRecord.clear();
    const auto count = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t got = 0;
    if (io::readFile(l.handle, bytes.data(), count, &got, &l.readRecord)) return got == count;
    if (lastError() != err::kIoPending) return false;
    return l.finish(l.readRecord, timeoutMs, *this, got) && got == count;
}

std::optional<std::size_t> SerialTransport::readTransfer(std::span<std::uint8_t> bytes,
                                                         std::uint32_t timeoutMs) {
    if (!line_) return std::nullopt;
    std::uint32_t errors = 0;
    io::ComStat stat;
    if (!io::clearCommError(line_->handle, &errors, &stat) || stat.inQueue == 0)
        return std::nullopt;
    const std::size_t count = std::min<std::size_t>({bytes.size(), kMaxRead, stat.inQueue});
    if (!readExact(bytes.first(count), timeoutMs)) return std::nullopt;
    return count;
}

}  // namespace kova::vr31
