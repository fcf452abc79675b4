// The log file's line format and its rotation by size.
#include "LogFile.h"

#include <ctime>
#include <system_error>

#include "kova/fs.h"

namespace wirelane {

namespace {

// Reads the wall clock as local time fields; localtime_r fills a struct owned by the caller, so
// concurrent callers share no static buffer, and the struct starts zeroed.
std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    return parts;
}

// "log/NetworkLog20261215143005.txt"; a second rotation within the same second gets a suffix
// instead of replacing the first one, so no old file is ever lost.
std::filesystem::path rotatedName(const std::filesystem::path& path) {
    const std::tm t = localNow();
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets; the stamp is 14 digits,
    // well inside the 32-byte buffer.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const auto folder = path.parent_path();
    std::filesystem::path name = folder / ("NetworkLog" + std::string(stamp) + ".txt");
    std::error_code ec;
    // Tries the suffixes -1, -2 and so on until a name is free; if exists reports an error it
    // yields false, and the name at hand is used.
    for (int n = 1; std::filesystem::exists(name, ec); ++n)
        name = folder / ("NetworkLog" + std::string(stamp) + "-" + std::to_string(n) + ".txt");
    return name;
}

}  // namespace

std::filesystem::path LogFile::currentPath() {
    std::error_code ec;
    const auto relative = kova::fs::hostPath("log\\NetworkLog.txt");
    const auto here = std::filesystem::current_path(ec);
    // When the current folder cannot be read, the path stays relative and resolves against
    // whatever folder is current when fopen runs.
    return ec ? relative : here / relative;
}

bool LogFile::open() {
    if (m_file) return true;
    m_path = currentPath();
    std::error_code ec;
    std::filesystem::create_directories(m_path.parent_path(), ec);
    m_file = std::fopen(m_path.c_str(), "a+");
    return m_file != nullptr;
}

void LogFile::rotateIfFull() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(m_path, ec);
    // Only a size strictly above the limit rotates, and the check comes before the write, so the
    // file can pass 4,194,304 bytes by one line; an unreadable size skips rotation.
    if (ec || size <= kLogRotateSize) return;
    std::fclose(m_file);
    m_file = nullptr;
    std::filesystem::rename(m_path, rotatedName(m_path), ec);
    // A fresh file under the usual name; if it cannot be opened, m_file stays null, writeLine
    // drops this message and the next call goes through open again.
    m_file = std::fopen(m_path.c_str(), "w+");
}

void LogFile::writeLine(std::string_view message) {
    if (!open()) return;
    rotateIfFull();
    if (!m_file) return;
    const std::tm t = localNow();
    std::fprintf(m_file, "%04d-%02d-%02d %02d:%02d:%02d\t", t.tm_year + 1900, t.tm_mon + 1,
                 t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::fwrite(message.data(), 1, message.size(), m_file);
    std::fputs("\r\n", m_file);
    std::fflush(m_file);
}

void LogFile::close() {
    if (!m_file) return;
    std::fflush(m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace wirelane
