// Whole-file replacement that keeps the file's owner, group, mode and write permission.
#include "kova/replace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace kova::fs {

namespace stdfs = std::filesystem;

namespace {

// A new file beside the target, removed again unless it became the target.
class TempFile {
  public:
    explicit TempFile(const stdfs::path& target) {
        static std::atomic<unsigned> counter{0};
        stdfs::path dir = target.parent_path();
        if (dir.empty()) dir = ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = dir / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) +
                           "." + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
            fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_ || errno != EEXIST) break;
        }
        error_ = fd_ ? 0 : errno;
    }
    ~TempFile() {
        if (fd_ && !renamed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    int renameTo(const stdfs::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        renamed_ = true;
        return 0;
    }
    UniqueFd release() { return std::move(fd_); }

  private:
    stdfs::path path_;
    UniqueFd fd_;
    int error_ = 0;
    bool renamed_ = false;
};

stdfs::path resolveLinks(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path resolved = stdfs::weakly_canonical(path, ec);
    return ec ? path : resolved;
}

void syncFolderOf(const stdfs::path& target) {
    const stdfs::path dir = target.parent_path().empty() ? "." : target.parent_path();
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// The new contents are made first in an anonymous file, so a writer that fails part way leaves
// the file as it was; only a failure while copying them over can leave it half written.
int writeInPlace(UniqueFd file, const ContentWriter& write, UniqueFd* written) {
    const UniqueFd staged(::memfd_create("replace-file", MFD_CLOEXEC));
    if (!staged) return errno;
    if (const int e = write(staged.get()); e != 0) return e;
    const off_t size = ::lseek(staged.get(), 0, SEEK_CUR);
    if (size < 0 || ::lseek(staged.get(), 0, SEEK_SET) != 0 ||
        ::lseek(file.get(), 0, SEEK_SET) != 0)
        return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(staged.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (const int e =
                writeAll(file.get(), std::string_view(buffer, static_cast<std::size_t>(n)));
            e != 0)
            return e;
    }
    if (::ftruncate(file.get(), size) != 0 || ::fsync(file.get()) != 0) return errno;
    if (written) *written = std::move(file);
    return 0;
}

}  // namespace

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int replaceFileContents(const stdfs::path& path, const ContentWriter& write,
                        const ReplaceOptions& options, UniqueFd* written) {
    const stdfs::path target = resolveLinks(path);

    // Opening for writing asks the kernel whether this caller may write the file itself
    // (permissions, ACLs, read-only mounts), which a rename would never ask.
    UniqueFd existing(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (existing) {
        if (::fstat(existing.get(), &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        if ((st.st_mode & 0222) == 0) return EACCES;
    } else if (errno != ENOENT) {
        return errno;
    }

    TempFile temp(target);
    if (temp.error() != 0) {
        if (existing && (temp.error() == EACCES || temp.error() == EPERM))
            return writeInPlace(std::move(existing), write, written);
        return temp.error();
    }
    if (existing) {
        // The new file must belong to whom the old one did, with its permission bits (set after
        // the owner, which clears set-id bits).
        if (st.st_nlink > 1 || ::fchown(temp.fd(), st.st_uid, st.st_gid) != 0)
            return writeInPlace(std::move(existing), write, written);
        if (::fchmod(temp.fd(), st.st_mode & 07777) != 0) return errno;
    }
    if (const int e = write(temp.fd()); e != 0) return e;
    if (::fsync(temp.fd()) != 0) return errno;
    if (const int e = temp.renameTo(target); e != 0) return e;
    if (options.syncFolder) syncFolderOf(target);
    if (written) *written = temp.release();
    return 0;
}

int replaceFileContents(const stdfs::path& path, std::string_view bytes,
                        const ReplaceOptions& options, UniqueFd* written) {
    return replaceFileContents(
        path, [bytes](int fd) { return writeAll(fd, bytes); }, options, written);
}

}  // namespace kova::fs
