// BSD sockets with Winsock behaviour: Winsock error numbers in lastError, event selection with
// the network-event record, overlapped send, receive and accept (AcceptEx), select-style waits,
// Winsock-shaped socket options, name lookup and raw ICMP. Addresses are the ordinary sockaddr
// structures. Not for files and serial lines (kova/io/overlapped.h covers their I/O).
//
// Sockets are IoHandles: close() is closesocket, and getOverlappedResult, cancelIo and
// completion ports work on them as on any handle. Every socket is non-blocking underneath;
// "blocking" calls wait in the layer (receive and send time-outs honoured) unless the socket was
// made non-blocking (ioctlSocket FIONBIO, or eventSelect), which gives 10035 instead.
#pragma once

#include <netinet/in.h>
#include <sys/ioctl.h>  // FIONBIO, FIONREAD
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kova/error.h"
#include "kova/io/handle.h"
#include "kova/io/overlapped.h"
#include "kova/sync/sync.h"

namespace kova::io {

// Winsock codes that kova/error.h does not name.
inline constexpr ErrorCode kWsaEsocktnosupport = 10044;
inline constexpr ErrorCode kWsaEpfnosupport = 10046;
inline constexpr ErrorCode kWsaEtoomanyrefs = 10059;
inline constexpr ErrorCode kWsaEloop = 10062;
inline constexpr ErrorCode kWsaEnametoolong = 10063;
inline constexpr ErrorCode kWsaHostNotFound = 11001;
inline constexpr ErrorCode kWsaTryAgain = 11002;
inline constexpr ErrorCode kWsaNoRecovery = 11003;
inline constexpr ErrorCode kWsaNoData = 11004;

// The Winsock code of an errno value from a socket call.
ErrorCode wsaErrorFromErrno(int errnoValue) noexcept;

// socket / WSASocket. Every socket can do overlapped I/O. (AF_INET, SOCK_RAW, IPPROTO_ICMP)
// needs privileges; without them the layer falls back to an unprivileged ICMP datagram socket
// and keeps the raw-socket view: received packets begin with an IPv4 header and carry the
// identifier the caller sent. Invalid handle and lastError on failure.
IoHandle createSocket(int family, int type, int protocol);

bool bindSocket(const IoHandle& socket, const sockaddr* address, socklen_t length);
bool listenSocket(const IoHandle& socket, int backlog);
// accept. Blocking sockets wait; non-blocking ones fail with 10035 when nobody is waiting.
// `address`/`length` may be null.
IoHandle acceptSocket(const IoHandle& socket, sockaddr* address, socklen_t* length);
// connect. Blocking sockets wait for the outcome (10061 refused, 10060 timed out, ...);
// non-blocking ones return false with 10035 at once and report the outcome through FD_CONNECT
// or a select for writing (success) / exceptions (failure).
bool connectSocket(const IoHandle& socket, const sockaddr* address, socklen_t length);
// shutdown: how is 0 receive, 1 send, 2 both (SD_* = SHUT_*).
bool shutdownSocket(const IoHandle& socket, int how);

// send / recv / sendto / recvfrom: the count, or -1 with lastError. recv returns 0 when the peer
// has closed gracefully; a reset peer gives 10054. Blocking sockets honour the send and receive
// time-outs (10060).
int sendSocket(const IoHandle& socket, const void* data, int length, int flags = 0);
int recvSocket(const IoHandle& socket, void* buffer, int length, int flags = 0);
int sendTo(const IoHandle& socket, const void* data, int length, int flags, const sockaddr* to,
           socklen_t toLength);
int recvFrom(const IoHandle& socket, void* buffer, int length, int flags, sockaddr* from,
             socklen_t* fromLength);

// Windows-only SOL_SOCKET options (values cannot clash with Linux option numbers).
inline constexpr int kSoMaxMsgSize = 0x2003;           // get: largest datagram (65507 for UDP)
inline constexpr int kSoUpdateAcceptContext = 0x700B;  // set: accepted; nothing to do here
inline constexpr int kSoConnectTime = 0x700C;          // get: seconds connected, or 0xFFFFFFFF

// Winsock's SO_LINGER value (the Linux `struct linger` is accepted as well, told by its size).
struct WsaLinger {
    std::uint16_t onOff;
    std::uint16_t seconds;
};

// getsockopt / setsockopt with Winsock-shaped values: SO_RCVTIMEO and SO_SNDTIMEO take a 32-bit
// millisecond count (a struct timeval is accepted too), SO_LINGER a WsaLinger, SO_REUSEADDR,
// SO_RCVBUF, SO_SNDBUF, SO_KEEPALIVE, SO_BROADCAST, TCP_NODELAY an int. A buffer size of 0 (no
// kernel buffering on Windows) is accepted and keeps the system's size: Linux always buffers.
bool getSockOpt(const IoHandle& socket, int level, int name, void* value, socklen_t* length);
bool setSockOpt(const IoHandle& socket, int level, int name, const void* value, socklen_t length);

// ioctlsocket: FIONBIO (*argument non-zero: non-blocking), FIONREAD (*argument = bytes waiting).
bool ioctlSocket(const IoHandle& socket, unsigned long command, std::uint32_t* argument);

bool getPeerName(const IoHandle& socket, sockaddr* address, socklen_t* length);
bool getSockName(const IoHandle& socket, sockaddr* address, socklen_t* length);

// Event selection (WSAEventSelect / WSAEnumNetworkEvents).
inline constexpr long kFdRead = 0x01;
inline constexpr long kFdWrite = 0x02;
inline constexpr long kFdOob = 0x04;
inline constexpr long kFdAccept = 0x08;
inline constexpr long kFdConnect = 0x10;
inline constexpr long kFdClose = 0x20;
inline constexpr int kFdReadBit = 0;
inline constexpr int kFdWriteBit = 1;
inline constexpr int kFdOobBit = 2;
inline constexpr int kFdAcceptBit = 3;
inline constexpr int kFdConnectBit = 4;
inline constexpr int kFdCloseBit = 5;
inline constexpr int kFdMaxEvents = 10;

struct NetworkEvents {
    long events = 0;                      // kFd* bits that occurred since the last query
    ErrorCode errors[kFdMaxEvents] = {};  // per bit index: 0 or the Winsock code
};

// Selects `events` on the socket (0 cancels the selection) and makes it non-blocking. When one of
// them occurs it is recorded and `event` is set. Each event is reported once and re-enabled by
// the call that consumes it, as Winsock does: FD_READ by recv/recvfrom, FD_ACCEPT by accept,
// FD_WRITE by a send that failed with 10035; FD_CONNECT and FD_CLOSE once. FD_CLOSE carries 0
// for a graceful close (after the data has been read) and 10054 for a reset.
bool eventSelect(const IoHandle& socket, const sync::Event& event, long events);
// Returns and clears the record; resets `eventToReset` when given.
bool enumNetworkEvents(const IoHandle& socket, const sync::Event* eventToReset,
                       NetworkEvents* record);

// Overlapped send and receive (WSASend / WSARecv) over buffers.
struct WsaBuf {
    std::uint32_t length;
    void* data;
};
// Results as readFile: true when complete at once (*bytes set when not null), false with 997
// when running, false with a Winsock code on failure. A receive completes as soon as some bytes
// came (0 bytes: the peer closed); a send once every byte is taken. With a routine the
// completion runs as an APC of the calling thread, as readFileEx. `flags` of wsaRecv is in/out
// (MSG_PEEK and MSG_OOB are refused with 10045; the result is 0).
bool wsaSend(const IoHandle& socket, std::span<const WsaBuf> buffers, std::uint32_t* bytes,
             std::uint32_t flags, Overlapped* overlapped, CompletionRoutine routine = {});
bool wsaRecv(const IoHandle& socket, std::span<const WsaBuf> buffers, std::uint32_t* bytes,
             std::uint32_t* flags, Overlapped* overlapped, CompletionRoutine routine = {});
// WSAGetOverlappedResult: as getOverlappedResult; *flags (may be null) becomes 0.
bool wsaGetOverlappedResult(const IoHandle& socket, Overlapped* overlapped, std::uint32_t* bytes,
                            bool wait, std::uint32_t* flags);

// AcceptEx: accepts the next connection on `listener` into `acceptSocket` (a socket created for
// it and not used otherwise; its descriptor is replaced by the accepted one). `buffer` must hold
// receiveDataLength + localAddressLength + remoteAddressLength bytes; each address length at
// least sizeof(sockaddr_in) + 16. Only receiveDataLength 0 is supported (87 otherwise): the
// operation completes with 0 bytes once a connection is accepted. Results as readFile.
bool acceptEx(const IoHandle& listener, const IoHandle& acceptSocket, void* buffer,
              std::uint32_t receiveDataLength, std::uint32_t localAddressLength,
              std::uint32_t remoteAddressLength, std::uint32_t* bytes, Overlapped* overlapped);
// GetAcceptExSockaddrs: points into `buffer` at the local and remote address of a completed
// acceptEx.
void getAcceptExSockaddrs(const void* buffer, std::uint32_t receiveDataLength,
                          std::uint32_t localAddressLength, std::uint32_t remoteAddressLength,
                          const sockaddr** local, socklen_t* localLength, const sockaddr** remote,
                          socklen_t* remoteLength);

// select-style wait. Each entry asks for readability (data, a pending connection, or the peer's
// close), writability (room to send, or a connect that succeeded) and exceptions (a connect that
// failed, out-of-band data) and gets the answers in the *Ready members. Returns the number of
// sockets with an answer, 0 on time-out (kInfinite waits without limit), -1 with lastError.
struct SelectEntry {
    const IoHandle* socket = nullptr;
    bool wantRead = false;
    bool wantWrite = false;
    bool wantExcept = false;
    bool readReady = false;
    bool writeReady = false;
    bool exceptReady = false;
};
int selectSockets(std::span<SelectEntry> entries, std::uint32_t timeoutMs);

// gethostbyname: the first IPv4 address of a host name or dotted address (getaddrinfo
// underneath). nullopt with lastError 11001 (host not found), 11002 (try again) or 11003.
std::optional<in_addr> resolveHost(std::string_view name);

}  // namespace kova::io
