// The system calls that move socket operations on (receive, send, accept, connect, datagrams)
// and the event-selection record. Called with the object's lock held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "IoService.h"
#include "attempts.h"
#include "kova/io/socket.h"
#include "socket_internal.h"

namespace kova::io::detail {

namespace {

// op.remaining fills at most this many iovec entries per call. attemptSend loops over the rest,
// while attemptRecv returns after the first call that delivers bytes.
constexpr int kIovMax = 16;
// Size of an IPv4 header without options. showAsRaw builds one here, and attemptRecvFrom leaves
// this much room in front of an ICMP message.
constexpr std::size_t kIpHeader = 20;

// Gives the position of the single set bit of an event bit, which indexes recordedErrors. For
// example, bit 8 shifts right three times and gives 3; an input of 0 or 1 gives 0.
int bitIndex(long bit) {
    int index = 0;
    while (bit > 1) {
        bit >>= 1;
        ++index;
    }
    return index;
}

// An ICMP datagram socket hands over the ICMP message alone, with the kernel's identifier:
// give the caller the raw-socket view, an IPv4 header in front and its own identifier back.
std::uint32_t showAsRaw(IoObject& o, std::uint8_t* buffer, std::uint32_t received,
                        const sockaddr_in& from) {
    // attemptRecvFrom received the message at buffer + kIpHeader, so the header goes in front of
    // it without moving any bytes.
    std::uint8_t* icmp = buffer + kIpHeader;
    // The first 8 bytes of an echo message are type, code, the checksum at offset 2 and the
    // identifier at offset 4. Shorter messages keep their bytes unchanged, and the checksum field
    // is zeroed before summing, as internetChecksum needs.
    if (received >= 8) {
        std::memcpy(icmp + 4, &o.socket.icmpIdentifier, 2);
        icmp[2] = icmp[3] = 0;
        // The ones' complement sum gives the same bytes whatever the byte order. Summing in memory
        // order and storing the result with memcpy therefore puts correct network-order bytes into
        // the field.
        const std::uint16_t sum = internetChecksum({icmp, received});
        std::memcpy(icmp + 2, &sum, 2);
    }
    std::uint8_t* ip = buffer;
    std::memset(ip, 0, kIpHeader);
    // 0x45 means version 4 and a header length of 5 words, which is 20 bytes. The memset leaves
    // type of service, identification, fragment fields and the destination at zero.
    ip[0] = 0x45;
    // For example, a 64-byte echo reply gives a total length of 84, stored big-endian.
    const std::uint16_t totalLength = htons(static_cast<std::uint16_t>(kIpHeader + received));
    std::memcpy(ip + 2, &totalLength, 2);
    ip[8] = 64;  // time to live
    ip[9] = IPPROTO_ICMP;
    std::memcpy(ip + 12, &from.sin_addr, 4);
    // The header checksum covers all 20 bytes, with its field at offset 10 still zero from the
    // memset.
    const std::uint16_t sum = internetChecksum({ip, kIpHeader});
    std::memcpy(ip + 10, &sum, 2);
    // The returned size counts the header plus the message, as a raw socket would.
    return static_cast<std::uint32_t>(kIpHeader + received);
}

// One buffer goes through send/recv, which spare the kernel reading a message header.
template <typename Single, typename Vector>
ssize_t transferOnce(int fd, msghdr& msg, int flags, Single single, Vector vector) {
    // With a single buffer, single is called with it directly; otherwise vector takes the whole
    // message header.
    if (msg.msg_iovlen == 1)
        return single(fd, msg.msg_iov[0].iov_base, msg.msg_iov[0].iov_len, flags);
    return vector(fd, &msg, flags);
}

}  // namespace

// Adds the 16-bit words in memory order into 32 bits and adds a trailing odd byte as is. It then
// folds the carries twice and complements the result. The accumulator holds up to 65537 words
// without overflow. Example: a sum of 0x1FFFE folds to 0x1 + 0xFFFE = 0xFFFF, the second fold adds
// nothing, and the complement is 0.
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        std::uint16_t word = 0;
        std::memcpy(&word, bytes.data() + i, 2);
        sum += word;
    }
    if (i < bytes.size()) sum += bytes[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum);
}

// EPIPE after this socket's own send shutdown reports kWsaEshutdown, and EPIPE after an earlier
// reset repeats that stored code. Resets, aborts, EPIPE, and timeouts on a connected socket become
// stickyError. After that, attemptSend fails at once and a recv of 0 bytes reports the error. A
// timeout during a connect leaves no lasting error.
ErrorCode socketFailure(IoObject& o, int e) {
    if (e == EPIPE && o.socket.sendShut) return err::kWsaEshutdown;
    if (e == EPIPE && o.socket.stickyError) return o.socket.stickyError;
    const ErrorCode code = wsaErrorFromErrno(e);
    if (e == ECONNRESET || e == ECONNABORTED || e == EPIPE ||
        (e == ETIMEDOUT && o.socket.connected))
        o.socket.stickyError = code;
    return code;
}

// Only bits both selected and armed are recorded. Disarming makes each event report once until
// something arms it again, as attemptSend does for FD_WRITE on EAGAIN and installAccepted does for
// all selected events.
void recordNetworkEvent(IoObject& o, long bit, ErrorCode code) {
    auto& s = o.socket;
    if (!(s.selectedEvents & s.armedEvents & bit)) return;
    s.armedEvents &= ~bit;
    s.recordedEvents |= bit;
    s.recordedErrors[bitIndex(bit)] = code;
    if (s.selectEvent.valid()) o.signalLater(s.selectEvent);
}

// Returns nullopt both when no connect is pending and when it is still pending. The zero-timeout
// poll never blocks, and reading SO_ERROR also clears the socket's pending error.
std::optional<ErrorCode> resolveConnect(IoObject& o) {
    if (!o.socket.connecting) return std::nullopt;
    pollfd p{o.fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) return std::nullopt;
    int e = 0;
    socklen_t len = sizeof e;
    ::getsockopt(o.fd, SOL_SOCKET, SO_ERROR, &e, &len);
    o.socket.connecting = false;
    o.socket.connectOutcome = wsaErrorFromErrno(e);
    if (e == 0) {
        o.socket.connected = true;
        o.socket.connectedAt = Clock::now();
    }
    const ErrorCode code = wsaErrorFromErrno(e);
    recordNetworkEvent(o, kFdConnect, code);
    return code;
}

// The connect is resolved first, so a socket that has just connected records FD_CONNECT and then,
// in the same pass, its read and write events. A listening socket reports only FD_ACCEPT, and an
// unconnected stream reports nothing.
void IoObject::evaluateNetworkEvents() {
    auto& s = socket;
    if (fd < 0 || !(s.selectedEvents & s.armedEvents)) return;
    if (s.connecting) resolveConnect(*this);
    pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return;
    if (s.listening) {
        if (p.revents & POLLIN) recordNetworkEvent(*this, kFdAccept, 0);
        return;
    }
    const bool stream = s.type == SOCK_STREAM;
    if (stream && !s.connected) return;
    // On a stream, POLLIN with zero bytes waiting means end of data or an error, so FD_READ needs
    // waiting > 0. On datagram sockets any POLLIN counts.
    const int waiting = bytesWaiting(fd);
    if ((p.revents & POLLIN) && (waiting > 0 || !stream)) recordNetworkEvent(*this, kFdRead, 0);
    if (p.revents & POLLOUT) recordNetworkEvent(*this, kFdWrite, 0);
    if (!stream) return;
    // The error goes through socketFailure so that a reset becomes stickyError, and the FD_CLOSE
    // below then carries it.
    if (p.revents & POLLERR) {
        int e = 0;
        socklen_t len = sizeof e;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
        if (e) socketFailure(*this, e);
    }
    // A graceful FD_CLOSE waits until nothing is left unread, so the last data is reported through
    // FD_READ first.
    if (s.stickyError)
        recordNetworkEvent(*this, kFdClose, s.stickyError);
    else if ((p.revents & (POLLRDHUP | POLLHUP)) && waiting == 0)
        recordNetworkEvent(*this, kFdClose, 0);
}

// A zero-length receive completes at once. Otherwise the first call that returns bytes completes
// the operation, however few they are.
Attempt attemptRecv(IoObject& o, Operation& op) {
    if (op.total == 0) return Attempt::finish(0);
    for (;;) {
        iovec iov[kIovMax];
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(op.remaining(iov, kIovMax));
        const ssize_t n = transferOnce(o.fd, msg, MSG_DONTWAIT | op.flags, ::recv, ::recvmsg);
        // TCP hands over all it holds up to the size asked for: a shorter answer, or none,
        // leaves the socket empty. Datagrams, peeks and out-of-band data tell nothing of that.
        const bool drainable = o.socket.type == SOCK_STREAM && op.flags == 0 &&
                               (o.socket.protocol == 0 || o.socket.protocol == IPPROTO_TCP) &&
                               (o.socket.family == AF_INET || o.socket.family == AF_INET6);
        o.receiveDrained = false;
        if (n > 0) {
            std::size_t asked = 0;
            for (std::size_t i = 0; i < msg.msg_iovlen; ++i) asked += iov[i].iov_len;
            // Example: asking 4096 bytes and getting 1000 over TCP marks the socket drained, while
            // getting all 4096 does not, since more may be waiting.
            o.receiveDrained = drainable && static_cast<std::size_t>(n) < asked;
            op.done += static_cast<std::uint32_t>(n);
            return Attempt::finish(0);
        }
        // A return of 0 means the peer closed. The operation finishes with stickyError, which is 0
        // for a graceful close or the stored reset code.
        if (n == 0) return Attempt::finish(o.socket.stickyError);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            o.receiveDrained = drainable;
            return Attempt::wait();
        }
        return Attempt::finish(socketFailure(o, errno));
    }
}

Attempt attemptSend(IoObject& o, Operation& op) {
    if (o.socket.stickyError) return Attempt::finish(o.socket.stickyError);
    while (op.done < op.total) {
        iovec iov[kIovMax];
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(op.remaining(iov, kIovMax));
        const ssize_t n =
            transferOnce(o.fd, msg, MSG_DONTWAIT | MSG_NOSIGNAL | op.flags, ::send, ::sendmsg);
        if (n >= 0) {
            op.done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // Arming FD_WRITE lets the next evaluation report it when buffer space returns.
            o.socket.armedEvents |= kFdWrite;
            return Attempt::wait();
        }
        return Attempt::finish(socketFailure(o, errno));
    }
    return Attempt::finish(0);
}

// ECONNABORTED means a connection went away before it was taken, so the loop takes the next one.
// Without a target socket, the new descriptor goes back through acceptedFdOut. Accepted
// descriptors are non-blocking and close-on-exec.
Attempt attemptAccept(IoObject& o, Operation& op) {
    for (;;) {
        const int fd = ::accept4(o.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN) return Attempt::wait();
            return Attempt::finish(wsaErrorFromErrno(errno));
        }
        if (!op.acceptTarget) {
            *op.acceptedFdOut = fd;
            return Attempt::finish(0);
        }
        return Attempt::finish(installAccepted(o, op, fd));
    }
}

// The target is unwatched before its old descriptor is closed, so the service never polls a closed
// number. If watching the new descriptor fails, the target is left with fd -1. On success the
// target takes the listener's family, type and protocol, loses any sticky error and arms all its
// selected events.
ErrorCode installAccepted(IoObject& listener, Operation& op, int fd) {
    IoObject& target = *op.acceptTarget;
    std::lock_guard lock(target.mu);
    auto* service = IoService::running();
    if (target.fd < 0 || target.kind != ObjectKind::Socket || !service) {
        ::close(fd);
        return err::kWsaEnotsock;
    }
    service->unwatch(target);
    ::close(target.fd);
    target.fd = fd;
    if (!service->watch(op.acceptTarget)) {
        const ErrorCode code = wsaErrorFromErrno(errno);
        ::close(fd);
        target.fd = -1;
        return code;
    }
    auto& s = target.socket;
    s.family = listener.socket.family;
    s.type = listener.socket.type;
    s.protocol = listener.socket.protocol;
    s.listening = s.connecting = false;
    s.connected = true;
    s.connectedAt = Clock::now();
    s.stickyError = 0;
    s.armedEvents = s.selectedEvents;
    // The addresses go where GetAcceptExSockaddrs looks for them.
    auto put = [fd](std::uint8_t* area, std::uint32_t room, bool remote) {
        sockaddr_storage address{};
        socklen_t len = sizeof address;
        auto* sa = reinterpret_cast<sockaddr*>(&address);
        if ((remote ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) len = 0;
        std::memset(area, 0, room);
        std::memcpy(area, &address, std::min<std::size_t>(room, len));
    };
    put(op.acceptAddresses, op.localAddressLength, false);
    put(op.acceptAddresses + op.localAddressLength, op.remoteAddressLength, true);
    return err::kSuccess;
}

Attempt attemptConnect(IoObject& o, Operation&) {
    // The operation waits until resolveConnect can tell the outcome.
    if (auto outcome = resolveConnect(o)) return Attempt::finish(*outcome);
    return Attempt::wait();
}

// Uses only the first buffer. For an ICMP datagram socket the message lands kIpHeader bytes in: a
// 1500-byte buffer leaves 1480 for the message, and one under 20 bytes fails with kWsaEmsgsize.
Attempt attemptRecvFrom(IoObject& o, Operation& op) {
    auto* buffer = static_cast<std::uint8_t*>(op.buffers.front().iov_base);
    const std::uint32_t length = op.total;
    const bool raw = o.socket.icmpDatagram;
    if (raw && length < kIpHeader) return Attempt::finish(err::kWsaEmsgsize);
    for (;;) {
        sockaddr_storage from{};
        iovec iov{raw ? buffer + kIpHeader : buffer, raw ? length - kIpHeader : length};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(o.fd, &msg, MSG_DONTWAIT | op.flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return Attempt::wait();
            return Attempt::finish(socketFailure(o, errno));
        }
        // For the raw view, op.done includes the 20 header bytes that showAsRaw adds.
        op.done = static_cast<std::uint32_t>(n);
        if (raw && from.ss_family == AF_INET)
            op.done = showAsRaw(o, buffer, op.done, reinterpret_cast<const sockaddr_in&>(from));
        // The address copy is cut to the caller's room, while the reported length is the sender's
        // full address length.
        if (op.fromOut && op.fromLengthOut) {
            const socklen_t room = *op.fromLengthOut;
            std::memcpy(op.fromOut, &from, std::min(room, msg.msg_namelen));
            *op.fromLengthOut = msg.msg_namelen;
        }
        // MSG_TRUNC means the datagram was larger than the buffer: the bytes placed are reported
        // together with kWsaEmsgsize.
        return Attempt::finish((msg.msg_flags & MSG_TRUNC) ? err::kWsaEmsgsize : 0);
    }
}

// Sends the first buffer as one datagram in a single call. An addressLength of 0 passes a null
// address, sending to the connected peer.
Attempt attemptSendTo(IoObject& o, Operation& op) {
    auto* buffer = static_cast<const std::uint8_t*>(op.buffers.front().iov_base);
    // The identifier the caller put in its echo request comes back in the replies it reads.
    if (o.socket.icmpDatagram && op.total >= 8)
        std::memcpy(&o.socket.icmpIdentifier, buffer + 4, 2);
    for (;;) {
        const ssize_t n =
            ::sendto(o.fd, buffer, op.total, MSG_DONTWAIT | MSG_NOSIGNAL | op.flags,
                     op.addressLength ? reinterpret_cast<sockaddr*>(&op.address) : nullptr,
                     op.addressLength);
        if (n >= 0) {
            op.done = static_cast<std::uint32_t>(n);
            return Attempt::finish(0);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Attempt::wait();
        return Attempt::finish(socketFailure(o, errno));
    }
}

}  // namespace kova::io::detail
