// Named-object segments under /dev/shm: naming, publishing, attaching, the robust locks and the
// removal of the name by the last process that lets go.
#include "SharedSegment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "Futex.h"
#include "Identity.h"
#include "kova/fs.h"

namespace kova::sync::detail {

namespace {

constexpr std::uint32_t kMagic = 0x4b6f5379;  // "KoSy"
constexpr std::size_t kSize = sizeof(SharedHeader);

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool sameFile(int fd, const std::string& path) {
    struct stat byFd {};
    struct stat byName {};
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byName) == 0 &&
           byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

int flockRetrying(int fd, int operation) {
    int r;
    do r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return r;
}

void initRobustMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(m, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

// Who may open a named object does not depend on the creator's umask: its owner and the group
// of the system root (the users of one terminal's programs), read and write. A creator that is
// not a member of that group keeps its own group.
bool shareWithRootGroup(int fd) {
    struct stat root {};
    if (::stat(kova::fs::systemRoot().c_str(), &root) == 0) (void)::fchown(fd, -1, root.st_gid);
    return ::fchmod(fd, 0660) == 0;
}

SharedSegment::Opened failure(ErrorCode code) {
    SharedSegment::Opened r;
    r.error = code;
    return r;
}

}  // namespace

SharedSegment::Id SharedSegment::idFor(std::string_view name) {
    const std::string root = kova::fs::systemRoot().string();
    std::uint64_t hash = fnv1a(14695981039346656037ull, root);
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, name);
    char text[40];
    std::snprintf(text, sizeof text, "/dev/shm/kova-%016llx",
                  static_cast<unsigned long long>(hash));
    return Id{text, hash};
}

SharedSegment::SharedSegment(int fd, std::string path, SharedHeader* header, std::uint64_t key)
    : fd_(fd), path_(std::move(path)), header_(header), key_(key) {}

SharedSegment::~SharedSegment() {
    ::munmap(header_, kSize);
    // Only a process that can lock exclusively is the last user; it removes the name. Failing
    // to convert costs nothing, as this process is letting go anyway.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && sameFile(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
}

SharedSegment::Opened SharedSegment::open(const Id& id, Kind kind, bool create,
                                          const std::function<void(ObjectCore&)>& init) {
    // Each turn either ends or loses a race with another process that changed the name; a
    // bounded number of turns keeps a broken /dev/shm from spinning forever.
    for (int turn = 0; turn < 1000; ++turn) {
        const int fd = ::open(id.path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) return failure(win32FromErrno(errno));
            if (!create) return failure(err::kFileNotFound);
            Opened made = SharedSegment::create(id, kind, init);
            if (made.error == err::kAlreadyExists) continue;  // another process published first
            return made;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // No process holds it: every user ended without letting go. Replace it. In the
            // sticky /dev/shm only the creator's user (or root) may remove the name: another
            // user cannot replace it, and trying again would not change that.
            const bool removed = !sameFile(fd, id.path) || ::unlink(id.path.c_str()) == 0;
            const int error = errno;
            ::close(fd);
            if (!removed && (error == EPERM || error == EACCES)) return failure(err::kAccessDenied);
            continue;
        }
        if (flockRetrying(fd, LOCK_SH) != 0 || !sameFile(fd, id.path)) {
            ::close(fd);  // removed while we were getting hold of it
            continue;
        }
        return attach(fd, id, kind);
    }
    return failure(err::kGenFailure);
}

SharedSegment::Opened SharedSegment::create(const Id& id, Kind kind,
                                            const std::function<void(ObjectCore&)>& init) {
    static std::atomic<unsigned> counter{0};
    const std::string temp = id.path + ".new." + std::to_string(processId()) + "." +
                             std::to_string(cachedThreadId()) + "." +
                             std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failure(win32FromErrno(errno));
    auto discard = [&](int error) {
        ::unlink(temp.c_str());
        ::close(fd);
        return failure(error == EEXIST ? err::kAlreadyExists : win32FromErrno(error));
    };
    if (!shareWithRootGroup(fd)) return discard(errno);
    if (::ftruncate(fd, kSize) != 0) return discard(errno);
    void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return discard(errno);
    auto* header = new (memory) SharedHeader{};
    header->magic = kMagic;
    header->kind = kind;
    initRobustMutex(&header->lock);
    initRobustMutex(&header->ownerLock);
    init(header->core);
    // Hold the shared lock before the name appears, so no closer can take the name away.
    if (flockRetrying(fd, LOCK_SH) != 0 || ::link(temp.c_str(), id.path.c_str()) != 0) {
        const int error = errno;
        ::munmap(memory, kSize);
        return discard(error);
    }
    ::unlink(temp.c_str());
    Opened made;
    made.segment.reset(new SharedSegment(fd, id.path, header, id.key));
    made.created = true;
    return made;
}

SharedSegment::Opened SharedSegment::attach(int fd, const Id& id, Kind kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < kSize) {
        ::close(fd);
        return failure(err::kInvalidHandle);
    }
    void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        return failure(win32FromErrno(error));
    }
    auto* header = static_cast<SharedHeader*>(memory);
    Opened opened;
    opened.segment.reset(new SharedSegment(fd, id.path, header, id.key));
    if (header->magic != kMagic || header->kind != kind) {
        opened.segment.reset();
        opened.error = err::kInvalidHandle;
    }
    return opened;
}

void SharedSegment::lock() noexcept {
    // A process that died holding the lock left at most one half-made change; the rules of each
    // object tolerate that (a mutex's owner is re-checked through its owner lock).
    if (::pthread_mutex_lock(&header_->lock) == EOWNERDEAD)
        ::pthread_mutex_consistent(&header_->lock);
}

void SharedSegment::unlock() noexcept {
    ::pthread_mutex_unlock(&header_->lock);
}

void SharedSegment::publish() noexcept {
    header_->generation.fetch_add(1, std::memory_order_release);
    if (header_->sleepers != 0) futexWakeAll(&header_->generation);
}

std::uint32_t SharedSegment::prepareSleep() noexcept {
    ++header_->sleepers;
    return header_->generation.load(std::memory_order_acquire);
}

void SharedSegment::cancelSleep() noexcept {
    --header_->sleepers;
}

void SharedSegment::takeOwnerLock() noexcept {
    // The mutex is recorded free, so nobody holds this lock, or its holder died.
    if (::pthread_mutex_trylock(&header_->ownerLock) == EOWNERDEAD)
        ::pthread_mutex_consistent(&header_->ownerLock);
}

void SharedSegment::dropOwnerLock() noexcept {
    ::pthread_mutex_unlock(&header_->ownerLock);
}

bool SharedSegment::ownerAlive() noexcept {
    const int r = ::pthread_mutex_trylock(&header_->ownerLock);
    if (r == EBUSY) return true;
    if (r == EOWNERDEAD) ::pthread_mutex_consistent(&header_->ownerLock);
    if (r == 0 || r == EOWNERDEAD) ::pthread_mutex_unlock(&header_->ownerLock);
    return false;
}

}  // namespace kova::sync::detail
