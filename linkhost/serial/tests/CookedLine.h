// A serial line for tests that is a pseudo-terminal left at the system's default settings (no
// simulator makes it raw), published in the device map as comN. The test holds the far end: it
// sends bytes to the line, and destroying the object makes the line disappear (hang-up).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kova/fs.h"

namespace linkhost::testing {

class CookedLine {
  public:
    explicit CookedLine(int port) : m_name("com" + std::to_string(port)) {
        m_far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char path[128];
        if (m_far < 0 || ::grantpt(m_far) != 0 || ::unlockpt(m_far) != 0 ||
            ::ptsname_r(m_far, path, sizeof path) != 0 || !kova::fs::linkDevice(m_name, path)) {
            if (m_far >= 0) ::close(m_far);
            throw std::runtime_error("no pseudo-terminal for " + m_name);
        }
    }
    ~CookedLine() {
        kova::fs::unlinkDevice(m_name);
        ::close(m_far);
    }
    CookedLine(const CookedLine&) = delete;
    CookedLine& operator=(const CookedLine&) = delete;

    void Send(const std::string& bytes) {
        if (::write(m_far, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("short write to " + m_name);
    }

  private:
    std::string m_name;
    int m_far = -1;
};

}  // namespace linkhost::testing
