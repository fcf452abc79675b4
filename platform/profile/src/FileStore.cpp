// Reading profile files through the parsed-document cache, and their atomic, serialised rewrite.
// Writers lock the folder rather than the file, because the file itself is replaced by rename.
#include "FileStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kova/replace_file.h"
#include "kova/text.h"

namespace kova::profile::detail {

namespace {

ErrorCode errnoCode(int e) {
    if (e == ENOENT) return err::kFileNotFound;
    return kova::win32FromErrno(e);
}

// Far beyond any settings file; a bigger one is refused rather than loaded.
constexpr off_t kMaxFileSize = 16 << 20;

// Reads a whole regular file from an open descriptor.
ErrorCode readAll(int fd, const struct stat& st, std::string& out) {
    if (!S_ISREG(st.st_mode)) return err::kAccessDenied;
    if (st.st_size > kMaxFileSize) return err::kNotEnoughMemory;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have >= static_cast<std::size_t>(kMaxFileSize)) return err::kNotEnoughMemory;
            out.resize(out.size() + 4096);  // the file grew since fstat
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoCode(errno);
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return err::kSuccess;
}

// Opens an existing file for reading; never blocks on a FIFO or a device.
UniqueFd openForRead(const char* path) {
    return UniqueFd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// The exclusive lock of one folder, shared by every process that writes profile files in it.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_) {
            error_ = errno == ENOENT ? err::kPathNotFound : errnoCode(errno);
            return;
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = err::kLockFailed;
                return;
            }
        }
    }
    // Released when fd_ closes.
    ErrorCode error() const { return error_; }

  private:
    UniqueFd fd_;
    ErrorCode error_ = err::kSuccess;
};

// A symbolic link is written through, not replaced by a plain file.
std::filesystem::path writeTarget(const char* path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path(path) : resolved;
}

}  // namespace

bool FileStore::Identity::operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

FileStore::Identity FileStore::identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

FileStore& FileStore::instance() {
    static FileStore store;
    return store;
}

void FileStore::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::shared_ptr<const Document> FileStore::read(const char* path, ErrorCode& error) {
    const int codePage = text::ansiCodePage();
    struct stat st {};
    if (::stat(path, &st) != 0) {
        error = errnoCode(errno);
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(std::string_view(path)); it != cache_.end()) {
            Cached& c = it->second;
            if (c.identity == identityOf(st) && c.codePage == codePage) {
                c.lastUse = ++useCounter_;
                error = err::kSuccess;
                return c.doc;
            }
        }
    }
    // Parsed outside the lock; identity from the open file, so a rename in between is harmless.
    UniqueFd fd = openForRead(path);
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = errnoCode(errno);
        return nullptr;
    }
    std::string bytes;
    if ((error = readAll(fd.get(), st, bytes)) != err::kSuccess) return nullptr;
    DecodedFile decoded = decodeFile(bytes);
    auto doc = Document::parse(decoded.encoding, std::move(decoded.text), codePage);
    remember(path, std::move(fd), st, codePage, doc);
    return doc;
}

void FileStore::remember(std::string_view path, UniqueFd pin, const struct stat& st, int codePage,
                         std::shared_ptr<const Document> doc) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(path);
    if (it == cache_.end()) {
        if (cache_.size() >= kMaxCached) {
            auto oldest = cache_.begin();
            for (auto i = cache_.begin(); i != cache_.end(); ++i)
                if (i->second.lastUse < oldest->second.lastUse) oldest = i;
            cache_.erase(oldest);
        }
        it = cache_.emplace(std::string(path), Cached{}).first;
    }
    Cached& c = it->second;
    c.pin = std::move(pin);
    c.identity = identityOf(st);
    c.codePage = codePage;
    c.doc = std::move(doc);
    c.lastUse = ++useCounter_;
}

ErrorCode FileStore::update(const char* path, const Edit& edit) {
    const int codePage = text::ansiCodePage();
    const std::filesystem::path target = writeTarget(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    const FolderLock lock(dir);
    if (lock.error() != err::kSuccess) return lock.error();

    // The file as it is now: another process may have changed it since this one last read it.
    struct stat st {};
    std::shared_ptr<const Document> current;
    if (UniqueFd fd = openForRead(target.c_str())) {
        if (::fstat(fd.get(), &st) != 0) return errnoCode(errno);
        std::string bytes;
        if (const ErrorCode e = readAll(fd.get(), st, bytes); e != err::kSuccess) return e;
        DecodedFile decoded = decodeFile(bytes);
        current = Document::parse(decoded.encoding, std::move(decoded.text), codePage);
    } else if (errno == ENOENT) {
        current = Document::parse(FileEncoding::kAnsi, std::string(), codePage);
    } else {
        return errnoCode(errno);
    }

    std::optional<std::string> changed = edit(*current);
    if (!changed) return err::kSuccess;

    // The content is on disk before it replaces the old file, so a crash leaves one whole version
    // or the other. The folder is not flushed: that would only decide which of the two survives,
    // at the price of a second flush per write.
    UniqueFd pin;
    if (const int e =
            fs::replaceFileContents(target, encodeFile(*changed, current->encoding()), {}, &pin);
        e != 0)
        return errnoCode(e);

    struct stat written {};
    if (::fstat(pin.get(), &written) == 0) {
        remember(path, std::move(pin), written, codePage,
                 Document::parse(current->encoding(), std::move(*changed), codePage));
    }
    return err::kSuccess;
}

}  // namespace kova::profile::detail
