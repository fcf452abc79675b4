// The file "log\NetworkLog.txt": one time-stamped line per message, flushed at once, moved aside
// under a dated name when it has grown past 4,194,304 bytes. Not thread-safe: NetLog serialises.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace wirelane {

inline constexpr std::uintmax_t kLogRotateSize = 4194304;

class LogFile {
  public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends "YYYY-MM-DD hh:mm:ss<TAB>message<CR><LF>". Opens the file on first use (creating
    // the "log" folder); when neither can be made the message is dropped.
    void writeLine(std::string_view message);
    void close();

    // "log/NetworkLog.txt" below the current folder.
    static std::filesystem::path currentPath();

  private:
    bool open();
    void rotateIfFull();

    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
};

}  // namespace wirelane
