// Replacing a file's whole contents without changing who may write it. Used by every writer that
// rewrites a settings file (profile files, the configuration store's XML files).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "kova/unique_fd.h"

namespace kova::fs {

// Writes the new contents to `fd`, from its current offset; returns 0 or an errno value.
using ContentWriter = std::function<int(int fd)>;

struct ReplaceOptions {
    // Flush the folder after the rename too, so that the new version is the one that survives
    // a crash (costs a second flush per write).
    bool syncFolder = false;
};

// Replaces the contents of the file at `path` (through a symbolic link: the file it names), or
// creates it. Returns 0 or an errno value; on failure the old contents are kept except where
// noted below.
//
// - An existing file must be a regular file the caller may open for writing, and not read-only
//   (no write permission bit at all): a read-only file is refused with EACCES even for root,
//   as the read-only attribute refuses every writer on Windows.
// - Normally the new contents go to a new file in the same folder, which is flushed and then
//   renamed over the old one: a reader sees the old or the new version, never half a file. The
//   new file takes the old one's owner, group and permission bits.
// - Where that would change who may write the file - the folder is not writable for the caller,
//   or the caller cannot give the new file the old one's owner and group - or where it would
//   split hard links, the file is written in place instead: the new contents are made first
//   in an anonymous file in memory, then copied over the old ones, cut to their size and
//   flushed. A reader may see such a write half done, and only a failure while copying can
//   leave the file partly written.
// - A missing file is created (mode 0666 less the umask) through a new file and a rename.
//
// `written`, when given, receives an open descriptor of the file now at the path (its
// identity for caches).
int replaceFileContents(const std::filesystem::path& path, const ContentWriter& write,
                        const ReplaceOptions& options = {}, UniqueFd* written = nullptr);
int replaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                        const ReplaceOptions& options = {}, UniqueFd* written = nullptr);

// Writes all of `bytes` to `fd`, retrying short writes; 0 or an errno value.
int writeAll(int fd, std::string_view bytes);

}  // namespace kova::fs
