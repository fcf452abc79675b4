// Temporary system roots and condition polling for the tests.
#include "kova/testsupport/TempRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace kova::testsupport {

TempRoot::TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kova-root-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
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
    std::filesystem::remove_all(path_, ec);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::filesystem::path buildBinDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace kova::testsupport
