// ReadFile, WriteFile, their Ex forms, GetOverlappedResult, CancelIo(Ex) and FlushFileBuffers
// over IoObjects. The moving-on of the operations is IoObject's.
#include "kova/io/overlapped.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "IoObject.h"
#include "kova/io/comm_rules.h"

namespace kova::io {

namespace {

using detail::IoObject;
using detail::ObjectKind;
using detail::Operation;

// Builds a single-buffer operation. For a tty, the read plan or write time-out comes from the
// serial timeouts in force now and the length.
std::unique_ptr<Operation> transfer(const IoObject& object, Operation::Kind kind, void* buffer,
                                    std::uint32_t length) {
    auto op = std::make_unique<Operation>();
    op->kind = kind;
    op->buffers.push_back({buffer, length});
    op->total = length;
    if (object.kind == ObjectKind::Tty) {
        if (kind == Operation::Kind::Read)
            op->readPlan = planRead(object.serial.timeouts, length);
        else
            op->writeTimeoutMs = planWrite(object.serial.timeouts, length);
    }
    return op;
}

bool transferFile(const IoHandle& handle, Operation::Kind kind, void* buffer, std::uint32_t length,
                  std::uint32_t* bytes, Overlapped* overlapped, CompletionRoutine routine,
                  bool withRoutine) {
    // Zeroed first, so every failure reports 0 bytes.
    if (bytes) *bytes = 0;
    auto object = detail::objectOf(handle);
    if (!object) return false;
    detail::ObjectLock lock(*object);
    if (object->fd < 0) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    // A non-zero length needs a buffer, an overlapped handle needs an Overlapped record, and the
    // Ex forms need an overlapped handle and a routine.
    if ((length && !buffer) || (object->overlapped && !overlapped) ||
        (withRoutine && (!object->overlapped || !routine))) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    auto op = transfer(*object, kind, buffer, length);
    // Only files take the offset from the Overlapped record; ttys and sockets ignore it.
    if (object->kind == ObjectKind::File && overlapped) {
        op->useOffset = true;
        op->fileOffset = overlapped->offset;
    }
    if (!object->overlapped) {
        const ErrorCode status = detail::runBlocking(*object, lock, std::move(op), bytes);
        // Non-overlapped handles finish within this call, and a non-zero status becomes the last
        // error.
        if (status != 0) setLastError(status);
        return status == 0;
    }
    op->routine = std::move(routine);
    // True means the operation finished at once. Otherwise the last error holds pending or a
    // failure.
    if (detail::startOverlapped(*object, lock, std::move(op), overlapped, bytes)) return true;
    // With a completion routine, running on in the background is success.
    if (!withRoutine || lastError() != err::kIoPending) return false;
    setLastError(err::kSuccess);
    return true;
}

}  // namespace

bool readFile(const IoHandle& handle, void* buffer, std::uint32_t length, std::uint32_t* bytes,
              Overlapped* overlapped) {
    return transferFile(handle, Operation::Kind::Read, buffer, length, bytes, overlapped, {},
                        false);
}

bool writeFile(const IoHandle& handle, const void* buffer, std::uint32_t length,
               std::uint32_t* bytes, Overlapped* overlapped) {
    // The cast is only for the shared path; write operations only read the buffer through writev
    // and pwritev.
    return transferFile(handle, Operation::Kind::Write, const_cast<void*>(buffer), length, bytes,
                        overlapped, {}, false);
}

bool readFileEx(const IoHandle& handle, void* buffer, std::uint32_t length, Overlapped* overlapped,
                CompletionRoutine routine) {
    // The Ex forms pass no byte count; the result arrives through the routine.
    return transferFile(handle, Operation::Kind::Read, buffer, length, nullptr, overlapped,
                        std::move(routine), true);
}

bool writeFileEx(const IoHandle& handle, const void* buffer, std::uint32_t length,
                 Overlapped* overlapped, CompletionRoutine routine) {
    return transferFile(handle, Operation::Kind::Write, const_cast<void*>(buffer), length, nullptr,
                        overlapped, std::move(routine), true);
}

bool getOverlappedResult(const IoHandle& handle, Overlapped* overlapped, std::uint32_t* bytes,
                         bool wait) {
    if (!overlapped) {
        setLastError(err::kInvalidParameter);
        return false;
    }
    // Waiting uses the record's event when it is valid, and otherwise waits on the object. A
    // handle with no object skips the wait and reports incomplete.
    if (!overlapped->completed() && wait) {
        if (overlapped->event.valid()) {
            sync::waitForSingle(overlapped->event, sync::kInfinite);
        } else if (auto object = detail::objectOf(handle)) {
            detail::ObjectLock lock(*object);
            detail::waitForCompletion(*object, lock, *overlapped);
        }
    }
    // Not asked to wait, or still not finished: incomplete.
    if (!overlapped->completed()) {
        setLastError(err::kIoIncomplete);
        return false;
    }
    const ErrorCode status = overlapped->status();
    // bytes is filled even when the status is a failure.
    if (bytes) *bytes = overlapped->transferred();
    if (status != 0) {
        setLastError(status);
        return false;
    }
    return true;
}

bool cancelIo(const IoHandle& handle) {
    auto object = detail::objectOf(handle);
    if (!object) return false;
    detail::ObjectLock lock(*object);
    if (object->fd < 0) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    const auto me = sync::currentThreadId();
    // Cancels only the operations started by the calling thread, internal ones included.
    object->cancelWhere([me](const Operation& op) { return op.starter == me; });
    return true;
}

bool cancelIoEx(const IoHandle& handle, Overlapped* overlapped) {
    auto object = detail::objectOf(handle);
    if (!object) return false;
    detail::ObjectLock lock(*object);
    if (object->fd < 0) {
        setLastError(err::kInvalidHandle);
        return false;
    }
    // With a null record, all non-internal operations on the handle are cancelled; otherwise only
    // those for that record.
    const auto count = object->cancelWhere([overlapped](const Operation& op) {
        return !op.internal && (!overlapped || op.overlapped == overlapped);
    });
    // No operation matched, so the result is not found.
    if (count == 0) {
        setLastError(kErrorNotFound);
        return false;
    }
    return true;
}

bool flushFileBuffers(const IoHandle& handle) {
    auto object = detail::objectOf(handle);
    if (!object) return false;
    // A line drains at its baud rate; polling its output queue keeps the object's lock free for
    // the service thread meanwhile (tcdrain would have to hold it).
    for (;;) {
        {
            detail::ObjectLock lock(*object);
            if (object->fd < 0) {
                setLastError(err::kInvalidHandle);
                return false;
            }
            if (object->kind == ObjectKind::File) {
                // Files are synced once, under the lock.
                if (::fsync(object->fd) == 0) return true;
                setLastError(win32FromErrno(errno));
                return false;
            }
            int pending = 0;
            // Sockets have nothing to drain. A tty returns once its output queue is empty or the
            // query fails.
            if (object->kind != ObjectKind::Tty || ::ioctl(object->fd, TIOCOUTQ, &pending) != 0 ||
                pending == 0)
                return true;
        }
        // Sleeps outside the lock, then rechecks. A handle closed meanwhile then fails with
        // invalid handle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kova::io
