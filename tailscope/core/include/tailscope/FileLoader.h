// Reading a log file for the viewer's file mode: decoding (UTF-16 with a byte-order mark, or ANSI
// text up to the first zero byte), splitting into lines and keeping the record lines, in blocks
// handed to a sink as they are parsed, so that the first rows can show while the rest is read.
// loadLogFile runs on the caller's thread; FileLoader runs it on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tailscope/FileRecordBlock.h"

namespace tailscope {

enum class LoadStatus { Done, CannotOpen, Cancelled };

struct LoadSink {
    // Each block of parsed records, in file order (blocks may be empty).
    std::function<void(std::unique_ptr<FileRecordBlock>)> block;
    // Bytes read so far and the file's size.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Reads and parses `path`; stops between blocks once `cancel` is set.
LoadStatus loadLogFile(const std::filesystem::path& path, const LoadSink& sink,
                       const std::atomic<bool>& cancel);

// Converts UTF-16 text (its byte-order mark removed, in the byte order given) to the ANSI code
// page.
std::string utf16BytesToAnsi(std::string_view bytes, bool bigEndian);

// Runs loadLogFile on its own thread. The sink's functions run on that thread; `done` is called
// last, once, with the outcome. The destructor cancels and joins.
class FileLoader {
  public:
    FileLoader(std::filesystem::path path, LoadSink sink, std::function<void(LoadStatus)> done);
    ~FileLoader();
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    void cancel() { cancel_.store(true); }

  private:
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace tailscope
