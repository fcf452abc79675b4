// Windows-style names on Linux: the system root, the device map (COM ports and drive letters),
// the executable's own folder and free disk space. Nothing here opens a device; it only names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kova::fs {

// The folder that holds the registry database, server endpoints and the device map: $KOVA_ROOT
// when set, otherwise /var/lib/kova for root and $HOME/.local/share/kova for other users.
// Created (mode 0755) on first use.
std::filesystem::path systemRoot();

// <root>/dosdevices, created on first use.
std::filesystem::path deviceMapDir();

// Links `name` ("com3", "d:"; compared without regard to case) in the device map to `target`,
// replacing an existing link. Simulators use it to publish their pseudo-terminals.
bool linkDevice(std::string_view name, const std::filesystem::path& target);
bool unlinkDevice(std::string_view name);

// Parses "\\.\COM3", "COM3" or "com3" (no leading zeros needed); nullopt when not a COM name.
std::optional<int> parseComPortName(std::string_view name);

// The tty that COMn means: the device map's link when present, otherwise /dev/ttyS(n-1).
std::filesystem::path comPortPath(int portNumber);

// The folder a drive letter means: the device map's "x:" link when present, otherwise
// <root>/drive_x, created on first use.
std::filesystem::path driveRoot(char driveLetter);

// Converts a Windows-style path to a host path:
//   "d:\log\cdm.txt"  -> <drive d>/log/cdm.txt ("." and ".." are resolved within the drive and
//                        stop at its root, as Windows does: "d:\..\x" is <drive d>/x)
//   "\\.\COM3"        -> comPortPath(3)
//   "/var/log/x.txt"  -> unchanged (absolute POSIX paths are accepted as they are)
//   "log\x.txt"       -> "log/x.txt" (relative; backslashes become slashes)
// Names keep their case: the host file system is case-sensitive.
std::filesystem::path hostPath(std::string_view windowsPath);

// The folder of the running executable (the module file name's folder).
std::filesystem::path moduleDirectory();
std::filesystem::path modulePath();

// Free bytes available to this user on the file system that holds `path` (the nearest existing
// ancestor when the path does not exist yet); nullopt when it cannot be determined.
std::optional<std::uint64_t> freeDiskSpace(const std::filesystem::path& path);

}  // namespace kova::fs
