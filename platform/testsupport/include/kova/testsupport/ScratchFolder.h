// A folder of the process's own in memory (/dev/shm), removed with everything in it when the
// object ends: for fuzz targets whose input goes through files. In memory because the code under
// test flushes what it writes, which on a disk would make every run slow.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kova::testsupport {

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix) {
        std::string name = "/dev/shm/" + prefix + "-XXXXXX";
        if (!mkdtemp(name.data())) std::abort();
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace kova::testsupport
