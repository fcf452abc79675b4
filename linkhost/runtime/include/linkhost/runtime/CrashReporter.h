// The server's crash reporter in one call: an unhandled fault is reported beside the executable
// or in the folder given ("linkhost.RPT") before the process ends with the fault's signal, and a
// fault that the trace log's hex dump catches gets a dump file and an "except.txt" entry in the
// current directory. The work is done by the platform's fault layer (kova/fault/crash_reporter.h).
#pragma once

#include <filesystem>

namespace linkhost {

// Installs the reporter (once per process; later calls do nothing) and puts the handlers from
// before back at exit. Call it first thing in main, before any thread starts. `folder` empty:
// the report goes beside the executable.
void InstallCrashReporter(const std::filesystem::path& folder = {});

}  // namespace linkhost
