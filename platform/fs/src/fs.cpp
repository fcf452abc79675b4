// System root, device map and Windows-style path conversion.
#include "kova/fs.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace kova::fs {

namespace stdfs = std::filesystem;

namespace {

// tolower takes unsigned char values, hence the cast; lowering lets "COM3" and "com3" name the
// same device-map link.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the first two characters are checked, so drive-relative forms such as "d:foo" count as
// drive paths too.
bool isDriveLetterPath(std::string_view p) {
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

std::string slashes(std::string_view p) {
    std::string out(p);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The part of a drive path below the drive's root, with "." and ".." resolved as Windows does:
// ".." at the root stays at the root, so no path on a drive names anything outside its folder.
// A trailing separator (a folder) is kept.
std::string belowDriveRoot(std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The `<=` makes the part after the last separator (or an empty input) be handled once; trace
    // "log\..\x": log is pushed, ".." pops it, x is pushed, giving "x".
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            // ".." with nothing left to pop is dropped, which keeps every result inside the drive.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    // The trailing slash is restored only when some part remains, so "\" yields "" and the caller
    // returns the bare drive root.
    if (!out.empty() && !rest.empty() && (rest.back() == '/' || rest.back() == '\\')) out += '/';
    return out;
}

}  // namespace

stdfs::path systemRoot() {
    stdfs::path root;
    // An empty KOVA_ROOT is treated as unset.
    if (const char* env = std::getenv("KOVA_ROOT"); env && *env) {
        root = env;
    } else if (::geteuid() == 0) {
        root = "/var/lib/kova";
    } else {
        const char* home = std::getenv("HOME");
        // A missing or empty HOME falls back to /tmp.
        root = stdfs::path(home && *home ? home : "/tmp") / ".local/share/kova";
    }
    std::error_code ec;
    // Creation errors are ignored; the path is returned either way.
    stdfs::create_directories(root, ec);
    return root;
}

stdfs::path deviceMapDir() {
    auto dir = systemRoot() / "dosdevices";
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    return dir;
}

bool linkDevice(std::string_view name, const stdfs::path& target) {
    const auto link = deviceMapDir() / lowerAscii(name);
    std::error_code ec;
    // create_symlink fails on an existing name, so any old link is removed first; ec is then reset
    // by create_symlink, so the result reflects only the new link.
    stdfs::remove(link, ec);
    stdfs::create_symlink(target, link, ec);
    return !ec;
}

bool unlinkDevice(std::string_view name) {
    std::error_code ec;
    // Returns false when there was no such link as well as on error.
    return stdfs::remove(deviceMapDir() / lowerAscii(name), ec);
}

std::optional<int> parseComPortName(std::string_view name) {
    if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    // A length of at least 4 requires one or more digits after "com".
    if (name.size() < 4 || lowerAscii(name.substr(0, 3)) != "com") return std::nullopt;
    int n = 0;
    for (char c : name.substr(3)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + (c - '0');
        // The bound is checked after each digit, so a long digit string cannot overflow; leading
        // zeros are accepted ("COM003" is 3).
        if (n > 255) return std::nullopt;
    }
    // COM0 is rejected.
    if (n < 1) return std::nullopt;
    return n;
}

stdfs::path comPortPath(int portNumber) {
    const auto link = deviceMapDir() / ("com" + std::to_string(portNumber));
    std::error_code ec;
    if (stdfs::is_symlink(link, ec)) {
        auto target = stdfs::read_symlink(link, ec);
        // A relative link target is resolved against the dosdevices folder.
        if (!ec) return target.is_absolute() ? target : link.parent_path() / target;
    }
    // COMn falls back to ttyS(n-1): COM1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

stdfs::path driveRoot(char driveLetter) {
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
    const auto link = deviceMapDir() / std::string{letter, ':'};
    std::error_code ec;
    if (stdfs::is_symlink(link, ec)) {
        auto target = stdfs::read_symlink(link, ec);
        if (!ec) return target.is_absolute() ? target : link.parent_path() / target;
    }
    auto dir = systemRoot() / (std::string("drive_") + letter);
    stdfs::create_directories(dir, ec);
    return dir;
}

stdfs::path hostPath(std::string_view windowsPath) {
    // Only the "\\.\" form names a device; a bare "COM3" falls through to a relative path.
    if (auto com = parseComPortName(windowsPath); com && windowsPath.starts_with("\\\\.\\"))
        return comPortPath(*com);
    if (isDriveLetterPath(windowsPath)) {
        const std::string rest = belowDriveRoot(windowsPath.substr(2));
        auto root = driveRoot(windowsPath[0]);
        return rest.empty() ? root : root / rest;
    }
    return stdfs::path(slashes(windowsPath));
}

stdfs::path modulePath() {
    std::error_code ec;
    auto exe = stdfs::read_symlink("/proc/self/exe", ec);
    // An unreadable /proc/self/exe gives an empty path, and moduleDirectory then returns an empty
    // path too.
    return ec ? stdfs::path{} : exe;
}

stdfs::path moduleDirectory() {
    return modulePath().parent_path();
}

std::optional<std::uint64_t> freeDiskSpace(const stdfs::path& path) {
    stdfs::path probe = path.empty() ? stdfs::current_path() : stdfs::absolute(path);
    std::error_code ec;
    // Climbs to the nearest existing ancestor; the parent-equals-self check stops at "/".
    while (!stdfs::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path())
        probe = probe.parent_path();
    struct statvfs st {};
    if (::statvfs(probe.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks free to unprivileged users, in units of f_frsize.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace kova::fs
