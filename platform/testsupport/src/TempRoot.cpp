// Temporary system roots and condition polling for the tests.
#include "kova/testsupport/TempRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace kova::testsupport {

TempRoot::TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; mkdtemp replaces the six X's in this
    // buffer in place.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kova-root-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    // The earlier KOVA_ROOT is kept so the destructor can restore it; without one, the destructor
    // removes the variable.
    if (const char* prev = std::getenv("KOVA_ROOT")) {
        previous_ = prev;
        hadPrevious_ = true;
    }
    ::setenv("KOVA_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadPrevious_)
        ::setenv("KOVA_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("KOVA_ROOT");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so a zero timeout still checks it once; between
    // tests it sleeps 2 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::filesystem::path buildBinDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The directory of the running executable, or the working directory when /proc/self/exe cannot
    // be read.
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::set<int> processesRunning(const std::filesystem::path& executable) {
    std::set<int> pids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only all-digit entries of /proc are processes; a pid is kept when its exe link equals
        // `executable` exactly.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;  // a process may end while it is looked at
        if (std::filesystem::read_symlink(it->path() / "exe", gone) == executable)
            pids.insert(std::stoi(name));
    }
    return pids;
}

}  // namespace kova::testsupport
