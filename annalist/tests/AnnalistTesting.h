// Helpers of the log server's tests: a clock the test sets, configuration files written into
// the test's own system root, and reading back whole files. Tests only.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Clock.h"
#include "kova/fs.h"

namespace annalist::testing {

// A clock that shows what the test sets.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(LocalTime t) : t_(t) {}
    LocalTime now() const override {
        if (failNext_.exchange(false)) throw std::bad_alloc();
        std::lock_guard lock(mutex_);
        return t_;
    }
    // The next reading fails as an allocation would (on whichever thread reads it).
    void failNextRead() { failNext_ = true; }
    void set(LocalTime t) {
        std::lock_guard lock(mutex_);
        t_ = t;
    }

  private:
    mutable std::mutex mutex_;
    LocalTime t_;
    mutable std::atomic<bool> failNext_{false};
};

inline LocalTime at(int year, int month, int day, int hour = 10, int minute = 0, int second = 0) {
    return LocalTime{year, month, day, hour, minute, second};
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The host path of a Windows-style name in the current system root.
inline std::filesystem::path host(const std::string& windowsPath) {
    return kova::fs::hostPath(windowsPath);
}

// The lines of a text split at "\r\n" (the last, empty piece dropped).
inline std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace annalist::testing
