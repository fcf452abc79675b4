// The server's use of the platform's crash reporter: report beside the executable or in the
// folder given, caught faults reported, the handlers from before restored at exit.
#include "linkhost/runtime/CrashReporter.h"

#include <cstdlib>

#include "kova/fault/crash_reporter.h"

namespace linkhost {

void InstallCrashReporter(const std::filesystem::path& folder) {
    kova::fault::CrashReporterOptions options;
    options.reportPath = kova::fault::ownReportPath();
    if (!folder.empty() && !options.reportPath.empty())
        options.reportPath =
            (folder / std::filesystem::path(options.reportPath).filename()).string();
    if (kova::fault::installCrashReporter(options))
        std::atexit([] { kova::fault::uninstallCrashReporter(); });
}

}  // namespace linkhost
