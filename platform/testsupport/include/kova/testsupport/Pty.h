// Pseudo-terminals in tests. The simulated devices leave their line at the system's default
// (cooked) settings, as a port nobody has set up, so that code under test must make it raw
// itself; these helpers let a test check that starting point and let a plain POSIX client of a
// line set its own mode, as any program that opens a tty itself must.
#pragma once

#include <filesystem>

namespace kova::testsupport {

// True when the tty at `line` is in the mode a new pseudo-terminal starts in: line editing,
// echo, signal characters, XON/XOFF, CR to NL on input and NL to CR NL on output all on.
bool hasSystemDefaultSettings(const std::filesystem::path& line);

// Puts the tty `fd` into raw mode (reads return what arrived, at least one byte).
void makeRaw(int fd);

}  // namespace kova::testsupport
