// The trace log's file: opened for reading and writing, created when missing and kept when
// present, appended at its end under the log's file lock. Not thread-safe on its own: the log
// guards it with its file guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace linkhost {

class TraceFile {
  public:
    TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile() { Close(); }

    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // Moves to the end; the position is the size before the next write.
    std::optional<std::uint64_t> SeekEnd();
    // Writes everything (continuing after short writes); false on failure, with errno set.
    bool Write(const char* data, std::size_t length);
    // Cuts the file to `size` bytes (what a failed write let through).
    void Truncate(std::uint64_t size);
    // True when `path` no longer names the open file (another process moved it away).
    bool IsStale(const std::filesystem::path& path) const;

  private:
    int m_fd = -1;
};

}  // namespace linkhost
