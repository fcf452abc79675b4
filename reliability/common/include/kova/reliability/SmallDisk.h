// A full disk on demand: a small tmpfs mounted in a mount namespace of this process's own, so
// that it is seen only by the scenario and the programs it starts, and vanishes with them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kova::reliability {

// Moves this process into a private mount namespace (as root; otherwise inside a user namespace
// that maps this user to root). Call it first in main, before any thread starts. Returns why it
// failed, nothing on success.
std::optional<std::string> enterPrivateMountNamespace();

// The same for a scenario program: where this process cannot move itself (a sanitizer's runtime
// may already run a thread of its own), it starts itself again under unshare(1) with the same
// arguments and does not return. Returns why neither worked, nothing on success.
std::optional<std::string> enterPrivateMountNamespace(int argc, char** argv);

class SmallDisk {
  public:
    // Mounts a tmpfs of `bytes` on `mountPoint` (made when missing). Throws std::runtime_error.
    SmallDisk(std::filesystem::path mountPoint, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return mountPoint_; }

    // Takes every free byte with a filler file, leaving `leaveBytes` free.
    void fill(std::size_t leaveBytes = 0);
    // Removes the filler: writing can resume.
    void release();
    std::size_t freeBytes() const;

  private:
    std::filesystem::path mountPoint_;
    std::filesystem::path filler_;
};

}  // namespace kova::reliability
