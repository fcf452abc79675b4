// Reading a log file for the viewer's file mode: decoding (UTF-16 with a byte-order mark, or ANSI
// text up to the first zero byte), splitting into lines and keeping the record lines, in blocks
// handed to a sink as they are parsed, so that the first rows can show while the rest is read.
// The file is read as it was when opened: what is appended meanwhile is left for the next open,
// and a file cut short meanwhile ends where its reads end.
// loadLogFile runs on the caller's thread and, for a large ANSI file, one helper thread that
// parses the second half; FileLoader runs it on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tailscope/FileRecordBlock.h"

namespace tailscope {

enum class LoadStatus { Done, CannotOpen, Cancelled };

struct LoadSink {
    // Each block of parsed records, in file order, on the thread that called loadLogFile.
    std::function<void(std::unique_ptr<FileRecordBlock>)> block;
    // Bytes read so far and the file's size, on the same thread.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Sizes of the reading; the defaults suit a large file, tests make them small to move the seams.
struct LoadTuning {
    std::size_t firstChunk =
        64 * 1024;                     // the first read, small so that the first rows show at once
    std::size_t chunk = 512 * 1024;    // later reads, small enough to stay in the cache
    std::size_t blockBytes = 8 << 20;  // stored text per block handed over
    std::uint64_t twoThreadsFrom = 32 << 20;  // a smaller ANSI file is parsed by one thread
    std::uint64_t splitAt =
        0;  // where the second thread's half begins (at the next line); 0: middle
};

// Reads and parses `path`; stops between chunks once `cancel` is set.
LoadStatus loadLogFile(const std::filesystem::path& path, const LoadSink& sink,
                       const std::atomic<bool>& cancel, const LoadTuning& tuning = {});

// Converts UTF-16 text (its byte-order mark removed, in the byte order given) to the ANSI code
// page.
std::string utf16BytesToAnsi(std::string_view bytes, bool bigEndian);

// Runs loadLogFile on its own thread. The sink's functions run on that thread; `done` is called
// last, once, with the outcome. The destructor cancels and joins.
class FileLoader {
  public:
    FileLoader(std::filesystem::path path, LoadSink sink, std::function<void(LoadStatus)> done,
               LoadTuning tuning = {});
    ~FileLoader();
    FileLoader(const FileLoader&) = delete;
    FileLoader& operator=(const FileLoader&) = delete;

    void cancel() { cancel_.store(true); }

  private:
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace tailscope
