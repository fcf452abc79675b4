// Profile files on disk: reading through a cache of parsed documents that a stat() call keeps
// honest, and writing by read-modify-write under a lock of the file's folder with an atomic
// rename. Not for the meaning of lines (Document.h, Editor.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Document.h"
#include "kova/error.h"
#include "kova/unique_fd.h"

namespace kova::profile::detail {

using fs::UniqueFd;

// Shared by every thread of the process.
class FileStore {
  public:
    static FileStore& instance();

    // The parsed file at `path` (NUL-terminated host path). Null when it cannot be read, with the
    // reason in `error` (2 when it does not exist); otherwise `error` is 0.
    std::shared_ptr<const Document> read(const char* path, ErrorCode& error);

    // Changes the file at `path`: under the folder's lock, reads the file as it is now (an empty
    // ANSI document when missing), asks `edit` for the new text and, when there is one, replaces
    // the file's contents with it (kova::fs::replaceFileContents: atomically where that keeps
    // who may write the file, otherwise in place; a read-only file is refused). The file keeps
    // its encoding, owner, group and permission bits. Returns 0 or the Win32 code of the failure.
    using Edit = std::function<std::optional<std::string>(const Document&)>;
    ErrorCode update(const char* path, const Edit& edit);

    // Drops every cached document (tests, and programs that want the memory back).
    void clear();

  private:
    FileStore() = default;

    // What identifies one version of a file. A cached document pins its file open, so its inode
    // number cannot be reused by a file written later.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    static Identity identityOf(const struct stat& st);

    struct Cached {
        UniqueFd pin;
        Identity identity;
        int codePage = 0;
        std::shared_ptr<const Document> doc;
        std::uint64_t lastUse = 0;
    };

    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    void remember(std::string_view path, UniqueFd pin, const struct stat& st, int codePage,
                  std::shared_ptr<const Document> doc);

    static constexpr std::size_t kMaxCached = 64;

    std::mutex mutex_;
    std::unordered_map<std::string, Cached, PathHash, std::equal_to<>> cache_;  // guarded by mutex_
    std::uint64_t useCounter_ = 0;                                              // guarded by mutex_
};

}  // namespace kova::profile::detail
