// The socket calls with Winsock behaviour: create, bind, listen, accept, connect, shutdown,
// blocking and non-blocking transfers, options, ioctl, names, event selection, overlapped
// send, receive and accept. The system calls that move operations on are in socket_ops.cpp.
#include "kova/io/socket.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "IoObject.h"
#include "attempts.h"
#include "socket_internal.h"

namespace kova::io {

namespace {

using detail::IoObject;
using detail::ObjectKind;
using detail::Operation;

// Reported for kSoConnectTime when the socket is not connected or has no connection time.
constexpr std::uint32_t kNotConnectedTime = 0xFFFFFFFFu;
// Datagram size that kSoMaxMsgSize reports for every socket type other than stream.
constexpr int kMaxUdpMessage = 65507;
// acceptEx refuses a local or remote address area smaller than sockaddr_in plus 16 bytes.
constexpr std::uint32_t kAcceptAddressMinimum = sizeof(sockaddr_in) + 16;

// Runs `body` on the open socket under the object's lock; `body` returns an error code.
template <typename Body>
bool onSocket(const IoHandle& socket, Body body) {
    const auto& object = socket.object();
    // Every refusal, whether no object, a closed fd or a non-socket, reports kWsaEnotsock; unlike
    // onLine, there is no separate code for a closed handle.
    ErrorCode code = err::kWsaEnotsock;
    if (object) {
        // The lock is held for the whole body and is passed to it for blocking or overlapped
        // starts.
        detail::ObjectLock lock(*object);
        if (object->fd >= 0 && object->kind == ObjectKind::Socket) code = body(*object, lock);
    }
    if (code != err::kSuccess) {
        setLastError(code);
        return false;
    }
    return true;
}

// Builds an unstarted operation whose buffers refer to the caller's memory without copying it, so
// that memory must outlive the operation. total is the sum of the lengths; for example, buffers of
// 10 and 20 bytes give 30.
std::unique_ptr<Operation> transfer(Operation::Kind kind, std::span<const WsaBuf> buffers,
                                    int flags) {
    auto op = std::make_unique<Operation>();
    op->kind = kind;
    op->flags = flags;
    for (const auto& b : buffers) {
        op->buffers.push_back({b.data, b.length});
        op->total += b.length;
    }
    return op;
}

bool receiving(Operation::Kind kind) {
    return kind == Operation::Kind::Recv || kind == Operation::Kind::RecvFrom;
}

// Makes one attempt without waiting; every kind other than Recv, RecvFrom and SendTo, Send
// included, goes to attemptSend.
detail::Attempt attemptOnce(IoObject& o, Operation& op) {
    switch (op.kind) {
        case Operation::Kind::Recv:
            return detail::attemptRecv(o, op);
        case Operation::Kind::RecvFrom:
            return detail::attemptRecvFrom(o, op);
        case Operation::Kind::SendTo:
            return detail::attemptSendTo(o, op);
        default:
            return detail::attemptSend(o, op);
    }
}

// A send/recv-style call without a record: one attempt on a non-blocking socket, otherwise an
// operation that waits up to the socket's time-out. The count, or -1 with lastError.
int transferNow(const IoHandle& socket, std::unique_ptr<Operation> op) {
    std::uint32_t bytes = 0;
    const bool ok = onSocket(socket, [&](IoObject& o, detail::ObjectLock& lock) {
        const bool in = receiving(op->kind);
        if (in) o.socket.armedEvents |= kFdRead;  // a receive re-enables FD_READ
        ErrorCode status = 0;
        // A non-blocking socket gets a single attempt, and op->done is read whether or not it
        // finished, so a partial count is available.
        if (o.socket.nonBlocking) {
            const auto attempt = attemptOnce(o, *op);
            bytes = op->done;
            // A stream send that was partly taken reports what went.
            if (attempt.finished)
                status = attempt.status;
            else
                status = (!in && bytes > 0) ? err::kSuccess : err::kWsaEwouldblock;
        } else {
            // A blocking call waits up to the time-out for its direction. 0 means no limit
            // (nullopt), and running out yields kWsaEtimedout.
            const std::uint32_t ms = in ? o.socket.receiveTimeoutMs : o.socket.sendTimeoutMs;
            status = detail::runBlocking(o, lock, std::move(op), &bytes,
                                         ms ? std::optional<std::uint32_t>(ms) : std::nullopt,
                                         err::kWsaEtimedout);
        }
        // Re-evaluated after every transfer, success or not, so the event-select state follows the
        // socket's new condition.
        o.evaluateNetworkEvents();
        return status;
    });
    // On failure the count is dropped and -1 is returned, with the last error set by onSocket. For
    // example, a non-blocking 100-byte send that took 40 bytes returns 40.
    return ok ? static_cast<int>(bytes) : -1;
}

// Accepts either a timeval, matched by exact size, or a 32-bit millisecond count; for example, 2 s
// and 500000 us give 2500.
std::uint32_t millisecondsFrom(const void* value, socklen_t length) {
    if (length == sizeof(timeval)) {
        const auto* tv = static_cast<const timeval*>(value);
        return static_cast<std::uint32_t>(tv->tv_sec * 1000 + tv->tv_usec / 1000);
    }
    // Any other length is read as a uint32 from the start of value; setSockOpt has already
    // required at least four bytes.
    std::uint32_t ms = 0;
    std::memcpy(&ms, value, sizeof ms);
    return ms;
}

// Inverse of millisecondsFrom. A timeval-sized buffer receives seconds and microseconds (2500 ms
// gives 2 s and 500000 us) and keeps its length; otherwise a uint32 is written and *length becomes
// 4.
ErrorCode writeMilliseconds(std::uint32_t ms, void* value, socklen_t* length) {
    if (*length == sizeof(timeval)) {
        auto* tv = static_cast<timeval*>(value);
        tv->tv_sec = ms / 1000;
        tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        return err::kSuccess;
    }
    if (*length < sizeof ms) return err::kWsaEfault;
    std::memcpy(value, &ms, sizeof ms);
    *length = sizeof ms;
    return err::kSuccess;
}

}  // namespace

IoHandle createSocket(int family, int type, int protocol) {
    bool icmpDatagram = false;
    // Every descriptor is opened non-blocking and close-on-exec whatever the caller asks; blocking
    // calls wait through runBlocking, not in the kernel.
    int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    // Only an IPv4 raw ICMP socket refused with EPERM or EACCES falls back to an ICMP datagram
    // socket, and icmpDatagram records that the kind differs from the one requested.
    if (fd < 0 && (errno == EPERM || errno == EACCES) && family == AF_INET && type == SOCK_RAW &&
        protocol == IPPROTO_ICMP) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        icmpDatagram = fd >= 0;
    }
    if (fd < 0) {
        setLastError(wsaErrorFromErrno(errno));
        return {};
    }
    // If no object can be made, the descriptor is closed so it does not leak, and the empty handle
    // signals failure.
    auto object = detail::makeObject(fd, ObjectKind::Socket, true);
    if (!object) {
        ::close(fd);
        return {};
    }
    // The requested family, type and protocol are stored even after the datagram fallback;
    // accepted sockets copy them.
    object->socket.family = family;
    object->socket.type = type;
    object->socket.protocol = protocol;
    object->socket.icmpDatagram = icmpDatagram;
    return IoHandle(std::move(object));
}

bool bindSocket(const IoHandle& socket, const sockaddr* address, socklen_t length) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        return ::bind(o.fd, address, length) == 0 ? err::kSuccess : wsaErrorFromErrno(errno);
    });
}

bool listenSocket(const IoHandle& socket, int backlog) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        if (::listen(o.fd, backlog) != 0) return wsaErrorFromErrno(errno);
        // listening gates acceptSocket and acceptEx, which refuse with kWsaEinval until listen has
        // succeeded.
        o.socket.listening = true;
        o.evaluateNetworkEvents();
        return err::kSuccess;
    });
}

IoHandle acceptSocket(const IoHandle& socket, sockaddr* address, socklen_t* length) {
    // Filled with the accepted descriptor through op->acceptedFdOut by whichever path completes
    // the accept.
    int fd = -1;
    // Collects the listener's settings under its lock, to be applied to the new socket after that
    // lock is released.
    detail::SocketState inherited;
    const bool ok = onSocket(socket, [&](IoObject& o, detail::ObjectLock& lock) {
        if (!o.socket.listening) return err::kWsaEinval;
        o.socket.armedEvents |= kFdAccept;  // accept re-enables FD_ACCEPT
        auto op = std::make_unique<Operation>();
        op->kind = Operation::Kind::Accept;
        op->acceptedFdOut = &fd;
        ErrorCode status = 0;
        if (o.socket.nonBlocking) {
            const auto attempt = detail::attemptAccept(o, *op);
            // A non-blocking listener with no pending connection gets kWsaEwouldblock instead of
            // waiting.
            status = attempt.finished ? attempt.status : err::kWsaEwouldblock;
        } else {
            // A blocking accept passes no time-out, unlike transferNow, and no byte count.
            status = detail::runBlocking(o, lock, std::move(op), nullptr);
        }
        o.evaluateNetworkEvents();
        // Copied whatever the status, but used only when the accept succeeded.
        inherited.family = o.socket.family;
        inherited.type = o.socket.type;
        inherited.protocol = o.socket.protocol;
        inherited.selectEvent = o.socket.selectEvent;
        inherited.selectedEvents = o.socket.selectedEvents;
        return status;
    });
    if (!ok) return {};
    // The listener's lock is already released here; if no object can be made, the accepted
    // descriptor is closed.
    auto object = detail::makeObject(fd, ObjectKind::Socket, true);
    if (!object) {
        ::close(fd);
        return {};
    }
    {
        // The accepted socket has the listening socket's properties, event selection included.
        detail::ObjectLock lock(*object);
        auto& s = object->socket;
        s = std::move(inherited);
        // A socket that inherits event selection is non-blocking, as eventSelect would make it;
        // otherwise it is blocking, whatever the listener's FIONBIO setting.
        s.nonBlocking = s.selectedEvents != 0;
        // Every inherited selected event starts armed on the new socket.
        s.armedEvents = s.selectedEvents;
        s.connected = true;
        s.connectedAt = Clock::now();
        object->evaluateNetworkEvents();
    }
    // The peer address is fetched after the object exists; if getpeername fails, *length becomes 0
    // and the socket is still returned.
    if (address && length && ::getpeername(fd, address, length) != 0) *length = 0;
    return IoHandle(std::move(object));
}

bool connectSocket(const IoHandle& socket, const sockaddr* address, socklen_t length) {
    return onSocket(socket, [&](IoObject& o, detail::ObjectLock& lock) {
        auto& s = o.socket;
        // An already connected socket gets kWsaEisconn and a connect still in progress gets
        // kWsaEalready.
        if (s.connected) return err::kWsaEisconn;
        if (s.connecting) return err::kWsaEalready;
        // The earlier outcome is cleared so the result of a new attempt cannot be mistaken for an
        // old one.
        s.connectOutcome.reset();
        // An immediate success records FD_CONNECT with error 0 at once.
        if (::connect(o.fd, address, length) == 0) {
            s.connected = true;
            s.connectedAt = Clock::now();
            s.connectOutcome = err::kSuccess;
            detail::recordNetworkEvent(o, kFdConnect, 0);
            o.evaluateNetworkEvents();
            return err::kSuccess;
        }
        const int e = errno;
        // Errors that are an answer from the network rather than a fault in the call.
        const bool outcome = e == ECONNREFUSED || e == ENETUNREACH || e == EHOSTUNREACH ||
                             e == ETIMEDOUT || e == ECONNRESET;
        // Apart from EINPROGRESS, a blocking socket returns every error here. A non-blocking one
        // returns only errors outside the outcome list; for example, ECONNREFUSED falls through
        // but EADDRNOTAVAIL returns at once.
        if (e != EINPROGRESS && !(outcome && s.nonBlocking)) return wsaErrorFromErrno(e);
        if (e != EINPROGRESS) {
            // Refused at once: a non-blocking socket still hears it through FD_CONNECT or as an
            // exception in a select, as Winsock reports it.
            s.connectOutcome = wsaErrorFromErrno(e);
            detail::recordNetworkEvent(o, kFdConnect, *s.connectOutcome);
            return err::kWsaEwouldblock;
        }
        // Marks the connect as in progress, so another connect call meanwhile gets kWsaEalready.
        s.connecting = true;
        if (s.nonBlocking) {
            o.evaluateNetworkEvents();
            return err::kWsaEwouldblock;
        }
        // A blocking socket waits for the Connect operation through runBlocking, with no time-out
        // passed.
        auto op = std::make_unique<Operation>();
        op->kind = Operation::Kind::Connect;
        const ErrorCode status = detail::runBlocking(o, lock, std::move(op), nullptr);
        o.evaluateNetworkEvents();
        return status;
    });
}

bool shutdownSocket(const IoHandle& socket, int how) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        if (::shutdown(o.fd, how) != 0) return wsaErrorFromErrno(errno);
        // sendShut is set for SHUT_WR and SHUT_RDWR, and only after the system call succeeds.
        if (how != SHUT_RD) o.socket.sendShut = true;
        return err::kSuccess;
    });
}

int sendSocket(const IoHandle& socket, const void* data, int length, int flags) {
    // A negative length becomes 0; the data is referenced, not copied.
    const WsaBuf buffer{static_cast<std::uint32_t>(std::max(length, 0)), const_cast<void*>(data)};
    return transferNow(socket, transfer(Operation::Kind::Send, {&buffer, 1}, flags));
}

int recvSocket(const IoHandle& socket, void* buffer, int length, int flags) {
    const WsaBuf b{static_cast<std::uint32_t>(std::max(length, 0)), buffer};
    return transferNow(socket, transfer(Operation::Kind::Recv, {&b, 1}, flags));
}

int sendTo(const IoHandle& socket, const void* data, int length, int flags, const sockaddr* to,
           socklen_t toLength) {
    const WsaBuf b{static_cast<std::uint32_t>(std::max(length, 0)), const_cast<void*>(data)};
    auto op = transfer(Operation::Kind::SendTo, {&b, 1}, flags);
    if (to) {
        // The destination is copied into the operation, truncated to its address field, so the
        // caller's sockaddr need not outlive the call.
        op->addressLength = std::min<socklen_t>(toLength, sizeof op->address);
        std::memcpy(&op->address, to, op->addressLength);
    }
    return transferNow(socket, std::move(op));
}

int recvFrom(const IoHandle& socket, void* buffer, int length, int flags, sockaddr* from,
             socklen_t* fromLength) {
    const WsaBuf b{static_cast<std::uint32_t>(std::max(length, 0)), buffer};
    auto op = transfer(Operation::Kind::RecvFrom, {&b, 1}, flags);
    // The sender's address and its length are written back through these pointers.
    op->fromOut = from;
    op->fromLengthOut = fromLength;
    return transferNow(socket, std::move(op));
}

bool getSockOpt(const IoHandle& socket, int level, int name, void* value, socklen_t* length) {
    return onSocket(socket, [&](IoObject& o, auto&) -> ErrorCode {
        if (!value || !length) return err::kWsaEfault;
        const auto& s = o.socket;
        if (level == SOL_SOCKET) {
            switch (name) {
                // Time-outs come from the stored milliseconds, which setSockOpt keeps without
                // passing to the kernel.
                case SO_RCVTIMEO:
                    return writeMilliseconds(s.receiveTimeoutMs, value, length);
                case SO_SNDTIMEO:
                    return writeMilliseconds(s.sendTimeoutMs, value, length);
                case SO_LINGER:
                    // Only a buffer of WsaLinger size is translated from the Linux linger; any
                    // other size falls through to the plain getsockopt below.
                    if (*length == sizeof(WsaLinger)) {
                        linger l{};
                        socklen_t len = sizeof l;
                        if (::getsockopt(o.fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0)
                            return wsaErrorFromErrno(errno);
                        const WsaLinger w{static_cast<std::uint16_t>(l.l_onoff),
                                          static_cast<std::uint16_t>(l.l_linger)};
                        std::memcpy(value, &w, sizeof w);
                        return err::kSuccess;
                    }
                    break;
                case SO_RCVBUF:
                case SO_SNDBUF: {
                    // Linux reports twice the size it was given (its bookkeeping); report the
                    // size as set, as Winsock does.
                    int size = 0;
                    socklen_t len = sizeof size;
                    // Checked before the system call, so a short buffer fails with kWsaEfault.
                    if (*length < sizeof size) return err::kWsaEfault;
                    if (::getsockopt(o.fd, SOL_SOCKET, name, &size, &len) != 0)
                        return wsaErrorFromErrno(errno);
                    size /= 2;
                    std::memcpy(value, &size, sizeof size);
                    *length = sizeof size;
                    return err::kSuccess;
                }
                case SO_ERROR: {
                    int e = 0;
                    socklen_t len = sizeof e;
                    if (*length < sizeof e) return err::kWsaEfault;
                    ::getsockopt(o.fd, SOL_SOCKET, SO_ERROR, &e, &len);
                    // A pending kernel error wins; otherwise stickyError is reported. For example,
                    // kernel 0 with a sticky error gives the sticky error.
                    const int code = static_cast<int>(e ? wsaErrorFromErrno(e) : s.stickyError);
                    std::memcpy(value, &code, sizeof code);
                    *length = sizeof code;
                    return err::kSuccess;
                }
                case kSoConnectTime: {
                    if (*length < sizeof(std::uint32_t)) return err::kWsaEfault;
                    std::uint32_t seconds = kNotConnectedTime;
                    // Whole seconds since connectedAt, truncated; for example, 90.7 s gives 90.
                    if (s.connected && s.connectedAt)
                        seconds = static_cast<std::uint32_t>(
                            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() -
                                                                             *s.connectedAt)
                                .count());
                    std::memcpy(value, &seconds, sizeof seconds);
                    *length = sizeof seconds;
                    return err::kSuccess;
                }
                case kSoMaxMsgSize: {
                    // Stream sockets get kWsaEnoprotoopt, and every other type gets
                    // kMaxUdpMessage.
                    if (s.type == SOCK_STREAM) return err::kWsaEnoprotoopt;
                    if (*length < sizeof(int)) return err::kWsaEfault;
                    std::memcpy(value, &kMaxUdpMessage, sizeof kMaxUdpMessage);
                    *length = sizeof kMaxUdpMessage;
                    return err::kSuccess;
                }
                default:
                    break;
            }
        }
        // Every option not handled above, and every level other than SOL_SOCKET, goes to the
        // kernel unchanged.
        return ::getsockopt(o.fd, level, name, value, length) == 0 ? err::kSuccess
                                                                   : wsaErrorFromErrno(errno);
    });
}

bool setSockOpt(const IoHandle& socket, int level, int name, const void* value, socklen_t length) {
    return onSocket(socket, [&](IoObject& o, auto&) -> ErrorCode {
        if (!value) return err::kWsaEfault;
        if (level == SOL_SOCKET) {
            switch (name) {
                case SO_RCVTIMEO:
                case SO_SNDTIMEO: {
                    if (length < sizeof(std::uint32_t)) return err::kWsaEfault;
                    const std::uint32_t ms = millisecondsFrom(value, length);
                    (name == SO_RCVTIMEO ? o.socket.receiveTimeoutMs : o.socket.sendTimeoutMs) = ms;
                    return err::kSuccess;
                }
                case SO_LINGER:
                    // Only a buffer of WsaLinger size is converted to a Linux linger; other sizes
                    // go to setsockopt unchanged.
                    if (length == sizeof(WsaLinger)) {
                        WsaLinger w{};
                        std::memcpy(&w, value, sizeof w);
                        const linger l{w.onOff, w.seconds};
                        return ::setsockopt(o.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0
                                   ? err::kSuccess
                                   : wsaErrorFromErrno(errno);
                    }
                    break;
                case SO_RCVBUF:
                case SO_SNDBUF: {
                    // Size 0 asks Windows not to buffer; a Linux socket always buffers, so its
                    // own size stays.
                    int size = 0;
                    if (length < sizeof size) return err::kWsaEfault;
                    std::memcpy(&size, value, sizeof size);
                    // A zero size succeeds without a system call; nonzero sizes break out to the
                    // plain setsockopt below.
                    if (size == 0) return err::kSuccess;
                    break;
                }
                // Accepted without any effect on the socket.
                case kSoUpdateAcceptContext:
                    return err::kSuccess;
                default:
                    break;
            }
        }
        return ::setsockopt(o.fd, level, name, value, length) == 0 ? err::kSuccess
                                                                   : wsaErrorFromErrno(errno);
    });
}

bool ioctlSocket(const IoHandle& socket, unsigned long command, std::uint32_t* argument) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        if (!argument) return err::kWsaEfault;
        // FIONBIO changes only the stored flag; the descriptor stays non-blocking in the kernel,
        // as it was created.
        if (command == static_cast<unsigned long>(FIONBIO)) {
            // Winsock keeps an event-selected socket non-blocking.
            if (*argument == 0 && o.socket.selectedEvents) return err::kWsaEinval;
            o.socket.nonBlocking = *argument != 0;
            return err::kSuccess;
        }
        if (command == static_cast<unsigned long>(FIONREAD)) {
            // A negative count is treated as failure, and errno is converted.
            const int waiting = detail::bytesWaiting(o.fd);
            if (waiting < 0) return wsaErrorFromErrno(errno);
            *argument = static_cast<std::uint32_t>(waiting);
            return err::kSuccess;
        }
        // Any other command is refused with kWsaEinval rather than passed to the kernel.
        return err::kWsaEinval;
    });
}

bool getPeerName(const IoHandle& socket, sockaddr* address, socklen_t* length) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        return ::getpeername(o.fd, address, length) == 0 ? err::kSuccess : wsaErrorFromErrno(errno);
    });
}

bool getSockName(const IoHandle& socket, sockaddr* address, socklen_t* length) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        return ::getsockname(o.fd, address, length) == 0 ? err::kSuccess : wsaErrorFromErrno(errno);
    });
}

bool eventSelect(const IoHandle& socket, const sync::Event& event, long events) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        auto& s = o.socket;
        // A nonzero mask needs a valid event; a zero mask clears the stored event and the
        // selection.
        if (events && !event.valid()) return err::kWsaEinval;
        s.selectEvent = events ? event : sync::Event{};
        s.selectedEvents = events;
        s.armedEvents = events;
        // Events and errors recorded earlier are dropped, so enumNetworkEvents reports only what
        // follows this call.
        s.recordedEvents = 0;
        std::fill(std::begin(s.recordedErrors), std::end(s.recordedErrors), 0);
        // The socket becomes non-blocking even for a zero mask; ioctlSocket refuses FIONBIO 0 only
        // while events are selected.
        s.nonBlocking = true;
        o.evaluateNetworkEvents();
        return err::kSuccess;
    });
}

bool enumNetworkEvents(const IoHandle& socket, const sync::Event* eventToReset,
                       NetworkEvents* record) {
    return onSocket(socket, [&](IoObject& o, auto&) {
        if (!record) return err::kWsaEfault;
        auto& s = o.socket;
        // The record is read and cleared in one step under the lock, so each recorded event is
        // reported once.
        record->events = s.recordedEvents;
        std::copy(std::begin(s.recordedErrors), std::end(s.recordedErrors), record->errors);
        s.recordedEvents = 0;
        std::fill(std::begin(s.recordedErrors), std::end(s.recordedErrors), 0);
        if (eventToReset && eventToReset->valid()) {
            detail::waitForEventsInFlight();
            sync::Event event = *eventToReset;  // a second handle to the same event

            // Only the caller's event is reset; the stored selectEvent is untouched unless it is
            // the same event.
            event.reset();
        }
        return err::kSuccess;
    });
}

bool wsaSend(const IoHandle& socket, std::span<const WsaBuf> buffers, std::uint32_t* bytes,
             std::uint32_t flags, Overlapped* overlapped, CompletionRoutine routine) {
    auto op = transfer(Operation::Kind::Send, buffers, static_cast<int>(flags));
    // Without a record, the call behaves as a plain send, and the count is stored only on success.
    if (!overlapped) {
        const int n = transferNow(socket, std::move(op));
        if (n >= 0 && bytes) *bytes = static_cast<std::uint32_t>(n);
        return n >= 0;
    }
    // The completion routine travels with the operation into startOverlapped.
    op->routine = std::move(routine);
    return onSocket(socket, [&](IoObject& o, detail::ObjectLock& lock) {
        return detail::startOverlapped(o, lock, std::move(op), overlapped, bytes) ? err::kSuccess
                                                                                  : lastError();
    });
}

bool wsaRecv(const IoHandle& socket, std::span<const WsaBuf> buffers, std::uint32_t* bytes,
             std::uint32_t* flags, Overlapped* overlapped, CompletionRoutine routine) {
    // Flags are checked before the handle, so MSG_PEEK or MSG_OOB gets kWsaEopnotsupp even on an
    // invalid socket.
    const std::uint32_t in = flags ? *flags : 0;
    if (in & (MSG_PEEK | MSG_OOB)) {
        setLastError(err::kWsaEopnotsupp);
        return false;
    }
    // Once the flags are accepted, the output flags are always 0.
    if (flags) *flags = 0;
    auto op = transfer(Operation::Kind::Recv, buffers, static_cast<int>(in));
    if (!overlapped) {
        const int n = transferNow(socket, std::move(op));
        if (n >= 0 && bytes) *bytes = static_cast<std::uint32_t>(n);
        return n >= 0;
    }
    op->routine = std::move(routine);
    return onSocket(socket, [&](IoObject& o, detail::ObjectLock& lock) {
        // As in transferNow, a posted receive re-arms FD_READ.
        o.socket.armedEvents |= kFdRead;
        return detail::startOverlapped(o, lock, std::move(op), overlapped, bytes) ? err::kSuccess
                                                                                  : lastError();
    });
}

bool wsaGetOverlappedResult(const IoHandle& socket, Overlapped* overlapped, std::uint32_t* bytes,
                            bool wait, std::uint32_t* flags) {
    // Output flags are always 0; the rest is the generic overlapped result.
    if (flags) *flags = 0;
    return getOverlappedResult(socket, overlapped, bytes, wait);
}

bool acceptEx(const IoHandle& listener, const IoHandle& acceptSocket, void* buffer,
              std::uint32_t receiveDataLength, std::uint32_t localAddressLength,
              std::uint32_t remoteAddressLength, std::uint32_t* bytes, Overlapped* overlapped) {
    // Only receiveDataLength 0 with both a record and a buffer is supported; anything else gets
    // kInvalidParameter.
    if (receiveDataLength != 0 || !overlapped || !buffer) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    if (localAddressLength < kAcceptAddressMinimum || remoteAddressLength < kAcceptAddressMinimum) {
        setLastError(err::kWsaEfault);
        return false;
    }
    auto target = acceptSocket.object();
    // The target must be a valid handle whose object differs from the listener's.
    if (!target || !acceptSocket.valid() || target == listener.object()) {
        setLastError(err::kWsaEnotsock);
        return false;
    }
    if (bytes) *bytes = 0;
    return onSocket(listener, [&](IoObject& o, detail::ObjectLock& lock) {
        if (!o.socket.listening) return err::kWsaEinval;
        o.socket.armedEvents |= kFdAccept;
        auto op = std::make_unique<Operation>();
        op->kind = Operation::Kind::Accept;
        op->acceptTarget = target;
        // Since receiveDataLength is 0, the addresses start at the buffer's start: the local area
        // first, then the remote one localAddressLength bytes later.
        op->acceptAddresses = static_cast<std::uint8_t*>(buffer) + receiveDataLength;
        op->localAddressLength = localAddressLength;
        op->remoteAddressLength = remoteAddressLength;
        return detail::startOverlapped(o, lock, std::move(op), overlapped, bytes) ? err::kSuccess
                                                                                  : lastError();
    });
}

void getAcceptExSockaddrs(const void* buffer, std::uint32_t receiveDataLength,
                          std::uint32_t localAddressLength, std::uint32_t, const sockaddr** local,
                          socklen_t* localLength, const sockaddr** remote,
                          socklen_t* remoteLength) {
    // Reads the layout that acceptEx fills: the local address at base and the remote one at base +
    // localAddressLength; for example, a local length of 32 puts the remote address at byte 32.
    const auto* base = static_cast<const std::uint8_t*>(buffer) + receiveDataLength;
    // Each length follows its family: AF_INET6 gives the size of sockaddr_in6, and any other
    // family the size of sockaddr_in.
    auto lengthOf = [](const sockaddr* a) -> socklen_t {
        return a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    };
    const auto* l = reinterpret_cast<const sockaddr*>(base);
    const auto* r = reinterpret_cast<const sockaddr*>(base + localAddressLength);
    if (local) *local = l;
    if (localLength) *localLength = lengthOf(l);
    if (remote) *remote = r;
    if (remoteLength) *remoteLength = lengthOf(r);
}

}  // namespace kova::io
