// IoHandle: ownership of one descriptor's object, and adopting descriptors opened elsewhere.
#include "kova/io/handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IoObject.h"

namespace kova::io {

// A null object gives an empty handle.
IoHandle::IoHandle(std::shared_ptr<detail::IoObject> object) noexcept
    : object_(std::move(object)) {}

namespace {

// Closes without touching the thread's last error: destroying or replacing an empty handle must
// not overwrite the code of the call that produced it.
void release(const std::shared_ptr<detail::IoObject>& object) noexcept {
    // An empty handle has nothing to close.
    if (!object) return;
    detail::ObjectLock lock(*object);
    // The result of close is ignored, so closing an already closed object here is silent.
    object->close();
}

}  // namespace

IoHandle::~IoHandle() {
    release(object_);
}

IoHandle& IoHandle::operator=(IoHandle&& other) noexcept {
    // Without this check, a self-move would close the object it then keeps.
    if (this != &other) {
        release(object_);
        // The source is left empty, so its destructor closes nothing.
        object_ = std::move(other.object_);
    }
    return *this;
}

bool IoHandle::valid() const noexcept {
    // An empty handle and a closed descriptor both count as invalid.
    if (!object_) return false;
    std::lock_guard lock(object_->mu);
    return object_->fd >= 0;
}

bool IoHandle::close() noexcept {
    if (object_) {
        detail::ObjectLock lock(*object_);
        // A close that fails, for example on an already closed object, falls through to invalid
        // handle.
        if (object_->close()) return true;
    }
    setLastError(err::kInvalidHandle);
    return false;
}

int IoHandle::descriptor() const noexcept {
    if (!object_) return -1;
    std::lock_guard lock(object_->mu);
    return object_->fd;
}

IoHandle IoHandle::adopt(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        setLastError(err::kInvalidHandle);
        return {};
    }
    detail::ObjectKind kind = detail::ObjectKind::File;
    // Sockets become Socket and terminals become Tty. Anything else, including pipes, stays File.
    if (S_ISSOCK(st.st_mode))
        kind = detail::ObjectKind::Socket;
    else if (S_ISCHR(st.st_mode) && ::isatty(fd))
        kind = detail::ObjectKind::Tty;
    // Sockets and ttys are made non-blocking so they can be moved on by readiness; files keep
    // their flags.
    if (kind != detail::ObjectKind::File) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto object = detail::makeObject(fd, kind, true);
    if (!object) return {};
    if (kind == detail::ObjectKind::Socket) {
        // len is reset before each getsockopt because the call overwrites it. The results are not
        // checked.
        socklen_t len = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &object->socket.family, &len);
        len = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &object->socket.type, &len);
        len = sizeof(int);
        ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &object->socket.protocol, &len);
    }
    return IoHandle(std::move(object));
}

}  // namespace kova::io
