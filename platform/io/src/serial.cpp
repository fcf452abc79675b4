// The communications functions on an open serial line: settings, time-outs, event mask and
// WaitCommEvent, purge, queue status, escape functions, properties.
#include "kova/io/serial.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "IoObject.h"
#include "kova/io/line_rate.h"
#include "kova/io/termios_map.h"

namespace kova::io {

namespace {

using detail::IoObject;
using detail::ObjectKind;
using detail::Operation;

// Returned by onLine when the handle is open but its object is not a terminal line, so callers can
// tell a wrong kind of object from a closed one, which gets kInvalidHandle.
constexpr ErrorCode kInvalidFunction = 1;

// Runs `body` on the open line under the object's lock; the result of `body` is an error code.
template <typename Body>
bool onLine(const IoHandle& line, Body body) {
    // A handle with no object returns false at once, before any lock is taken and without calling
    // setLastError.
    auto object = detail::objectOf(line);
    if (!object) return false;
    // The lock is held for the whole of `body`, so each body reads and updates the fd and serial
    // state in one piece; it is also handed to bodies that pass it on to runBlocking or
    // startOverlapped.
    detail::ObjectLock lock(*object);
    ErrorCode code = err::kSuccess;
    // The descriptor is checked before the kind, so a closed serial line reports kInvalidHandle
    // rather than kInvalidFunction.
    if (object->fd < 0)
        code = err::kInvalidHandle;
    else if (object->kind != ObjectKind::Tty)
        code = kInvalidFunction;
    else
        code = body(*object, lock);
    // Only a failure touches the last error; a successful call leaves whatever value was there
    // before.
    if (code != err::kSuccess) {
        setLastError(code);
        return false;
    }
    return true;
}

// Reads errno as it stands, so it must be called right after the failing system call, before
// anything else can change errno.
ErrorCode fromErrno() {
    return win32FromErrno(errno);
}

// Sets (TIOCMBIS) or clears (TIOCMBIC) only the bits given; for example, modemLines(fd, true,
// TIOCM_RTS) raises RTS and leaves DTR as it is.
ErrorCode modemLines(int fd, bool set, int bits) {
    return ::ioctl(fd, set ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? err::kSuccess : fromErrno();
}

// DTR and RTS as the DCB's control modes ask; a line without modem lines (a pseudo-terminal)
// takes the rest of the settings all the same, as a UART driver does.
void applyControlLines(int fd, const Dcb& dcb) {
    // Handshake mode leaves DTR alone; enable raises it, and any other non-handshake value lowers
    // it.
    if (dcb.dtrControl != kDtrControlHandshake)
        modemLines(fd, dcb.dtrControl == kDtrControlEnable, TIOCM_DTR);
    // RTS is changed only for plain enable or disable; every other RTS mode leaves the line as it
    // is.
    if (dcb.rtsControl == kRtsControlEnable || dcb.rtsControl == kRtsControlDisable)
        modemLines(fd, dcb.rtsControl == kRtsControlEnable, TIOCM_RTS);
}

}  // namespace

// Unlike onLine, this sets no last error. It only answers whether the handle is an open terminal,
// and it reads fd and kind together under the object's mutex.
bool isSerialLine(const IoHandle& handle) {
    const auto& object = handle.object();
    if (!object) return false;
    std::lock_guard lock(object->mu);
    return object->fd >= 0 && object->kind == ObjectKind::Tty;
}

bool getCommState(const IoHandle& line, Dcb* dcb) {
    return onLine(line, [&](IoObject& o, auto&) {
        if (!dcb) return err::kInvalidParameter;
        termios t{};
        if (::tcgetattr(o.fd, &t) != 0) return fromErrno();
        *dcb = o.serial.dcb;
        dcbFromTermios(t, dcb);
        // A rate of 0 is taken as unknown, and the rate derived by dcbFromTermios stays.
        if (const std::uint32_t rate = lineRate(o.fd); rate != 0) dcb->baudRate = rate;
        return err::kSuccess;
    });
}

bool setCommState(const IoHandle& line, const Dcb& dcb) {
    return onLine(line, [&](IoObject& o, auto&) {
        termios current{};
        // The current attributes are read and a copy is edited, so termios flags that the DCB does
        // not cover are kept.
        if (::tcgetattr(o.fd, &current) != 0) return fromErrno();
        termios wanted = current;
        // A refusal from termiosFromDcb is returned as is, before anything is applied to the line.
        if (const ErrorCode code = termiosFromDcb(dcb, &wanted); code != 0) return code;
        if (::tcsetattr(o.fd, TCSANOW, &wanted) != 0) {
            // A pseudo-terminal refuses a change of data bits or parity alone with EINVAL while
            // it has taken everything else: that is the line working as it can, not a failure.
            const int saved = errno;
            termios actual{};
            // Any errno other than EINVAL, a failed re-read, or a difference beyond those a
            // pseudo-terminal forces reports the original error.
            if (saved != EINVAL || ::tcgetattr(o.fd, &actual) != 0 ||
                !onlyPtyForcedDifferences(wanted, actual))
                return win32FromErrno(saved);
        }
        // When speedFromBaud yields nothing for the rate, setLineRate sets it directly. If that
        // fails, errno is returned while the termios settings applied above stay on the line.
        if (!speedFromBaud(dcb.baudRate) && !setLineRate(o.fd, dcb.baudRate)) return fromErrno();
        // Control lines are set only after the termios change has been accepted.
        applyControlLines(o.fd, dcb);
        // The DCB is stored only on success, so the base copy that getCommState uses reflects the
        // last accepted settings.
        o.serial.dcb = dcb;
        return err::kSuccess;
    });
}

bool getCommTimeouts(const IoHandle& line, CommTimeouts* timeouts) {
    return onLine(line, [&](IoObject& o, auto&) {
        if (!timeouts) return err::kInvalidParameter;
        *timeouts = o.serial.timeouts;
        return err::kSuccess;
    });
}

bool setCommTimeouts(const IoHandle& line, const CommTimeouts& timeouts) {
    return onLine(line, [&](IoObject& o, auto&) {
        // Time-outs are only stored on the object; nothing on the descriptor changes.
        o.serial.timeouts = timeouts;
        return err::kSuccess;
    });
}

bool setCommMask(const IoHandle& line, std::uint32_t mask) {
    return onLine(line, [&](IoObject& o, auto&) {
        o.serial.eventMask = mask;
        // A pending wait is moved out of the object before delivery, which leaves commWait empty
        // so a new waitCommEvent can start; that waiter sees success with an event mask of 0.
        if (o.commWait) {
            auto op = std::move(o.commWait);
            if (op->eventMaskOut) *op->eventMaskOut = 0;
            o.deliver(*op, err::kSuccess);
        }
        return err::kSuccess;
    });
}

bool getCommMask(const IoHandle& line, std::uint32_t* mask) {
    return onLine(line, [&](IoObject& o, auto&) {
        if (!mask) return err::kInvalidParameter;
        *mask = o.serial.eventMask;
        return err::kSuccess;
    });
}

bool waitCommEvent(const IoHandle& line, std::uint32_t* eventMask, Overlapped* overlapped) {
    // Byte-count output required by runBlocking and startOverlapped, for which a comm wait has no
    // use.
    std::uint32_t unused = 0;
    return onLine(line, [&](IoObject& o, detail::ObjectLock& lock) {
        // Refused with kInvalidParameter when no mask is set, when a wait is already pending
        // (there is only one commWait slot), or when an overlapped handle is called without an
        // Overlapped record.
        if (o.serial.eventMask == 0 || o.commWait || (o.overlapped && !overlapped))
            return err::kInvalidParameter;
        // The output is cleared first, so the caller sees 0 until an event is stored through
        // eventMaskOut.
        if (eventMask) *eventMask = 0;
        auto op = std::make_unique<Operation>();
        op->kind = Operation::Kind::CommWait;
        op->eventMaskOut = eventMask;
        // A handle not opened overlapped waits here through runBlocking, under the same lock, and
        // that status is returned.
        if (!o.overlapped) return detail::runBlocking(o, lock, std::move(op), &unused);
        if (detail::startOverlapped(o, lock, std::move(op), overlapped, &unused))
            return err::kSuccess;
        return lastError();  // 997 while it waits
    });
}

bool purgeComm(const IoHandle& line, std::uint32_t flags) {
    return onLine(line, [&](IoObject& o, auto&) {
        // Only the low four bits are purge flags; any higher bit, for example 0x10, rejects the
        // whole call before anything is cancelled or flushed.
        if (flags & ~std::uint32_t{0xF}) return err::kInvalidParameter;
        const bool rx = flags & kPurgeRxAbort;
        const bool tx = flags & kPurgeTxAbort;
        // Aborts cancel pending reads and/or writes by operation kind; a comm wait is neither
        // kind, so it stays pending.
        if (rx || tx)
            o.cancelWhere([&](const Operation& op) {
                return (rx && op.kind == Operation::Kind::Read) ||
                       (tx && op.kind == Operation::Kind::Write);
            });
        // Both sides in one call where both are asked: callers purge before every exchange.
        const bool rxClear = flags & kPurgeRxClear;
        const bool txClear = flags & kPurgeTxClear;
        // The clear flags pick the queue: both give TCIOFLUSH, rx alone TCIFLUSH and tx alone
        // TCOFLUSH. With neither set, the value goes unused because tcflush is skipped.
        const int queue = rxClear && txClear ? TCIOFLUSH : rxClear ? TCIFLUSH : TCOFLUSH;
        if ((rxClear || txClear) && ::tcflush(o.fd, queue) != 0) return fromErrno();
        return err::kSuccess;
    });
}

bool clearCommError(const IoHandle& line, std::uint32_t* errors, ComStat* stat) {
    return onLine(line, [&](IoObject& o, auto&) {
        // No error bits are tracked, so the error output is always 0.
        if (errors) *errors = 0;
        // Without a ComStat pointer nothing is queried and the call succeeds.
        if (!stat) return err::kSuccess;
        int in = 0;
        int out = 0;
        // FIONREAD gives the bytes waiting to be read and TIOCOUTQ the bytes not yet sent; these
        // fill the second and third ComStat fields, and the first stays 0.
        if (::ioctl(o.fd, FIONREAD, &in) != 0 || ::ioctl(o.fd, TIOCOUTQ, &out) != 0)
            return fromErrno();
        *stat = ComStat{0, static_cast<std::uint32_t>(in), static_cast<std::uint32_t>(out)};
        return err::kSuccess;
    });
}

bool escapeCommFunction(const IoHandle& line, std::uint32_t function) {
    return onLine(line, [&](IoObject& o, auto&) -> ErrorCode {
        // Each code maps to one system call; an unknown code fails with kInvalidParameter and
        // leaves the line unchanged.
        switch (function) {
            case kSetXoff:
                // TCOOFF suspends this side's output until TCOON resumes it.
                return ::tcflow(o.fd, TCOOFF) == 0 ? err::kSuccess : fromErrno();
            case kSetXon:
                return ::tcflow(o.fd, TCOON) == 0 ? err::kSuccess : fromErrno();
            case kSetRts:
                return modemLines(o.fd, true, TIOCM_RTS);
            case kClrRts:
                return modemLines(o.fd, false, TIOCM_RTS);
            case kSetDtr:
                return modemLines(o.fd, true, TIOCM_DTR);
            case kClrDtr:
                return modemLines(o.fd, false, TIOCM_DTR);
            case kSetBreak:
                // TIOCSBRK holds a break condition until TIOCCBRK clears it.
                return ::ioctl(o.fd, TIOCSBRK) == 0 ? err::kSuccess : fromErrno();
            case kClrBreak:
                return ::ioctl(o.fd, TIOCCBRK) == 0 ? err::kSuccess : fromErrno();
            default:
                return err::kInvalidParameter;
        }
    });
}

// Same checks and errors as escapeCommFunction with kSetBreak.
bool setCommBreak(const IoHandle& line) {
    return escapeCommFunction(line, kSetBreak);
}
bool clearCommBreak(const IoHandle& line) {
    return escapeCommFunction(line, kClrBreak);
}

// The queue sizes are ignored; the call only checks that the handle is an open serial line.
bool setupComm(const IoHandle& line, std::uint32_t, std::uint32_t) {
    return onLine(line, [](IoObject&, auto&) { return err::kSuccess; });
}

bool getCommProperties(const IoHandle& line, CommProp* properties) {
    // Every value is a constant and the device is not queried, so all open lines report the same
    // properties.
    return onLine(line, [&](IoObject&, auto&) {
        if (!properties) return err::kInvalidParameter;
        CommProp p;
        p.maxBaud = kBaudUser;
        p.providerSubType = 1;          // RS-232
        p.providerCapabilities = 0xFB;  // DTR/DSR, RTS/CTS, parity check, XON/XOFF, ...
        p.settableParams = 0x3F;        // parity, baud, data bits, stop bits, handshaking
        p.settableBaud = kBaud075 | kBaud110 | kBaud134_5 | kBaud150 | kBaud300 | kBaud600 |
                         kBaud1200 | kBaud1800 | kBaud2400 | kBaud4800 | kBaud9600 | kBaud19200 |
                         kBaud38400 | kBaud57600 | kBaud115200 | kBaudUser;
        p.settableData = 0x000F;        // 5, 6, 7, 8 data bits
        p.settableStopParity = 0x1F07;  // 1, 1.5, 2 stop bits; none/odd/even/mark/space
        // Queue sizes are fixed at 4096 and are not read from the driver.
        p.currentTxQueue = 4096;
        p.currentRxQueue = 4096;
        *properties = p;
        return err::kSuccess;
    });
}

bool getCommModemStatus(const IoHandle& line, std::uint32_t* status) {
    return onLine(line, [&](IoObject& o, auto&) {
        if (!status) return err::kInvalidParameter;
        int bits = 0;
        // TIOCMGET reads all modem lines at once, and each of CTS, DSR, RI and CD maps
        // independently to a status bit; for example, CTS and CD high give kMsCtsOn | kMsRlsdOn.
        if (::ioctl(o.fd, TIOCMGET, &bits) != 0) return fromErrno();
        *status = ((bits & TIOCM_CTS) ? kMsCtsOn : 0) | ((bits & TIOCM_DSR) ? kMsDsrOn : 0) |
                  ((bits & TIOCM_RI) ? kMsRingOn : 0) | ((bits & TIOCM_CD) ? kMsRlsdOn : 0);
        return err::kSuccess;
    });
}

}  // namespace kova::io
