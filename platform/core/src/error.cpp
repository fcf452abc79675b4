// The thread's last-error slot and the errno to Win32 code mapping.
#include "kova/error.h"

#include <cerrno>

namespace kova {

namespace {
// One slot per thread, starting at success, so a failure in one thread never shows in another.
thread_local ErrorCode tLastError = err::kSuccess;
}

ErrorCode lastError() noexcept { return tLastError; }
void setLastError(ErrorCode code) noexcept { tLastError = code; }

// Several errno values share a code: EACCES, EPERM, EROFS and EBUSY all give access denied. Any
// errno not listed becomes the general failure code.
ErrorCode win32FromErrno(int e) noexcept {
    switch (e) {
        case 0: return err::kSuccess;
        case ENOENT: return err::kFileNotFound;
        case ENOTDIR: return err::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return err::kAccessDenied;
        case EBADF: return err::kInvalidHandle;
        case ENOMEM: return err::kNotEnoughMemory;
        case EBUSY: return err::kAccessDenied;  // a device in use answers "access denied"
        case EEXIST: return err::kAlreadyExists;
        case EINVAL: return err::kInvalidParameter;
        case ENAMETOOLONG: return err::kInvalidName;
        case ENOTEMPTY: return err::kDirNotEmpty;
        case ETIMEDOUT: return err::kTimeout;
        case ECANCELED: return err::kOperationAborted;
        case ENOTTY:
        case EOPNOTSUPP: return err::kNotSupported;
        case ENOSPC: return 112;  // ERROR_DISK_FULL
        default: return err::kGenFailure;
    }
}

}  // namespace kova
