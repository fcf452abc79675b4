// errno values of socket calls as the Winsock numbers the system's classes compare against.
#include <cerrno>

#include "kova/io/socket.h"

namespace kova::io {

// Turns the errno of a failed socket call into the Winsock-style ErrorCode. Several errnos share
// one code: EACCES and EPERM both give kWsaEacces, and EMFILE and ENFILE both give kWsaEmfile. An
// errno with no case of its own gives kWsaEinval, so only 0 yields kSuccess.
ErrorCode wsaErrorFromErrno(int e) noexcept {
    switch (e) {
        // Zero is what SO_ERROR holds after a connect that succeeded, so resolveConnect passes it
        // through here to get kSuccess.
        case 0:
            return err::kSuccess;
        case EINTR:
            return err::kWsaEintr;
        case EBADF:
            return err::kWsaEbadf;
        case EACCES:
        case EPERM:
            return err::kWsaEacces;
        case EFAULT:
            return err::kWsaEfault;
        case EINVAL:
            return err::kWsaEinval;
        case EMFILE:
        case ENFILE:
            return err::kWsaEmfile;
        // EAGAIN and EINPROGRESS both give kWsaEwouldblock. A socket with nothing to read or no
        // room to write therefore gets the same code as a connect still under way.
        case EAGAIN:
            return err::kWsaEwouldblock;
        case EINPROGRESS:
            return err::kWsaEwouldblock;  // a non-blocking connect under way
        case EALREADY:
            return err::kWsaEalready;
        case ENOTSOCK:
            return err::kWsaEnotsock;
        case EDESTADDRREQ:
            return err::kWsaEdestaddrreq;
        case EMSGSIZE:
            return err::kWsaEmsgsize;
        case EPROTOTYPE:
            return err::kWsaEprototype;
        case ENOPROTOOPT:
            return err::kWsaEnoprotoopt;
        case EPROTONOSUPPORT:
            return err::kWsaEprotonosupport;
        case ESOCKTNOSUPPORT:
            return kWsaEsocktnosupport;
        case EOPNOTSUPP:
            return err::kWsaEopnotsupp;
        case EPFNOSUPPORT:
            return kWsaEpfnosupport;
        case EAFNOSUPPORT:
            return err::kWsaEafnosupport;
        case EADDRINUSE:
            return err::kWsaEaddrinuse;
        case EADDRNOTAVAIL:
            return err::kWsaEaddrnotavail;
        case ENETDOWN:
            return err::kWsaEnetdown;
        case ENETUNREACH:
            return err::kWsaEnetunreach;
        case ENETRESET:
            return err::kWsaEnetreset;
        case ECONNABORTED:
            return err::kWsaEconnaborted;
        // EPIPE comes from sending after the connection is gone and is reported as a reset.
        // socketFailure keeps that code as the socket's lasting error.
        case ECONNRESET:
        case EPIPE:
            return err::kWsaEconnreset;
        // ENOMEM is reported as kWsaEnobufs, the same code as ENOBUFS.
        case ENOBUFS:
        case ENOMEM:
            return err::kWsaEnobufs;
        case EISCONN:
            return err::kWsaEisconn;
        case ENOTCONN:
            return err::kWsaEnotconn;
        case ESHUTDOWN:
            return err::kWsaEshutdown;
        case ETOOMANYREFS:
            return kWsaEtoomanyrefs;
        case ETIMEDOUT:
            return err::kWsaEtimedout;
        case ECONNREFUSED:
            return err::kWsaEconnrefused;
        case ELOOP:
            return kWsaEloop;
        case ENAMETOOLONG:
            return kWsaEnametoolong;
        case EHOSTDOWN:
            return err::kWsaEhostdown;
        case EHOSTUNREACH:
            return err::kWsaEhostunreach;
        // Any errno not listed here ends up as kWsaEinval.
        default:
            return err::kWsaEinval;
    }
}

}  // namespace kova::io
