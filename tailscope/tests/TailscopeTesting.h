// Helpers of the viewer's tests: running a program of the build with extra environment and
// collecting its exit code and output, and writing test files. Tests only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kova/testsupport/TempRoot.h"

extern char** environ;

namespace tailscope::testing {

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started program; `finish` waits for it and reads what it wrote.
class Program {
  public:
    Program(const std::string& name, const std::vector<std::string>& args,
            const std::filesystem::path& outputDir)
        : out_(outputDir / (name + ".out")), err_(outputDir / (name + ".err")) {
        const std::string exe = (kova::testsupport::buildBinDir() / name).string();
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Whether it has ended (without waiting).
    bool ended() {
        if (done_ || pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        done_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    int finish() {
        if (!done_ && pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            done_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }
    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

  private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = -1;
};

// A line as the log server writes it: date, time, device, level word padded to 7, data, CR LF.
inline std::string logLine(const std::string& device, const std::string& level,
                           const std::string& data, const std::string& time = "10:20:30") {
    std::string padded = level;
    padded.resize(std::max<std::size_t>(7, level.size()), ' ');
    return "2011-05-06  " + time + "  " + device + "  " + padded + "  " + data + "\r\n";
}

// The bytes of a UTF-16 file with its byte-order mark holding `utf8` (well-formed UTF-8), encoded
// here rather than by the code under test.
inline std::string utf16File(const std::string& utf8, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        unsigned cp = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
        i += len;
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return bytes;
}

}  // namespace tailscope::testing
