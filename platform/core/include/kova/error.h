// Error codes shared by the whole platform layer and the thread's last-error slot.
// The numbers are the Win32 and Winsock ones the deliverables compare against; nothing else lives here.
#pragma once

#include <cstdint>

namespace kova {

using ErrorCode = std::uint32_t;

namespace err {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kGenFailure = 31;
inline constexpr ErrorCode kSharingViolation = 32;
inline constexpr ErrorCode kNotSupported = 50;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kOpenFailed = 110;
inline constexpr ErrorCode kInsufficientBuffer = 122;
inline constexpr ErrorCode kInvalidName = 123;
inline constexpr ErrorCode kNotLocked = 158;
inline constexpr ErrorCode kDirNotEmpty = 145;
inline constexpr ErrorCode kLockFailed = 167;
inline constexpr ErrorCode kAlreadyExists = 183;
inline constexpr ErrorCode kMoreData = 234;
inline constexpr ErrorCode kWaitTimeout = 258;
inline constexpr ErrorCode kNoMoreItems = 259;
inline constexpr ErrorCode kNotOwner = 288;
inline constexpr ErrorCode kTooManyPosts = 298;
inline constexpr ErrorCode kOperationAborted = 995;
inline constexpr ErrorCode kIoIncomplete = 996;
inline constexpr ErrorCode kIoPending = 997;
inline constexpr ErrorCode kKeyDeleted = 1018;
inline constexpr ErrorCode kChildMustBeVolatile = 1021;
inline constexpr ErrorCode kInvalidFlags = 1004;
inline constexpr ErrorCode kTimeout = 1460;
inline constexpr ErrorCode kInsufficientBufferRpc = 1784;

// Winsock numbers (10004 to 10093); the ones the deliverables test for by name.
inline constexpr ErrorCode kWsaEintr = 10004;
inline constexpr ErrorCode kWsaEbadf = 10009;
inline constexpr ErrorCode kWsaEacces = 10013;
inline constexpr ErrorCode kWsaEfault = 10014;
inline constexpr ErrorCode kWsaEinval = 10022;
inline constexpr ErrorCode kWsaEmfile = 10024;
inline constexpr ErrorCode kWsaEwouldblock = 10035;
inline constexpr ErrorCode kWsaEinprogress = 10036;
inline constexpr ErrorCode kWsaEalready = 10037;
inline constexpr ErrorCode kWsaEnotsock = 10038;
inline constexpr ErrorCode kWsaEdestaddrreq = 10039;
inline constexpr ErrorCode kWsaEmsgsize = 10040;
inline constexpr ErrorCode kWsaEprototype = 10041;
inline constexpr ErrorCode kWsaEnoprotoopt = 10042;
inline constexpr ErrorCode kWsaEprotonosupport = 10043;
inline constexpr ErrorCode kWsaEopnotsupp = 10045;
inline constexpr ErrorCode kWsaEafnosupport = 10047;
inline constexpr ErrorCode kWsaEaddrinuse = 10048;
inline constexpr ErrorCode kWsaEaddrnotavail = 10049;
inline constexpr ErrorCode kWsaEnetdown = 10050;
inline constexpr ErrorCode kWsaEnetunreach = 10051;
inline constexpr ErrorCode kWsaEnetreset = 10052;
inline constexpr ErrorCode kWsaEconnaborted = 10053;
inline constexpr ErrorCode kWsaEconnreset = 10054;
inline constexpr ErrorCode kWsaEnobufs = 10055;
inline constexpr ErrorCode kWsaEisconn = 10056;
inline constexpr ErrorCode kWsaEnotconn = 10057;
inline constexpr ErrorCode kWsaEshutdown = 10058;
inline constexpr ErrorCode kWsaEtimedout = 10060;
inline constexpr ErrorCode kWsaEconnrefused = 10061;
inline constexpr ErrorCode kWsaEhostdown = 10064;
inline constexpr ErrorCode kWsaEhostunreach = 10065;
inline constexpr ErrorCode kWsaNotinitialised = 10093;
}  // namespace err

// The calling thread's last error, as the functions of this layer leave it on failure.
ErrorCode lastError() noexcept;
void setLastError(ErrorCode code) noexcept;

// Maps an errno value onto the Win32 code the callers expect (file and device functions).
ErrorCode win32FromErrno(int errnoValue) noexcept;

}  // namespace kova
