// The server's use of the platform's crash reporter: report beside the executable, caught faults
// reported, the handlers from before restored at exit.
#include "linkhost/runtime/CrashReporter.h"

#include <cstdlib>

#include "kova/fault/crash_reporter.h"

namespace linkhost {

void InstallCrashReporter() {
    kova::fault::CrashReporterOptions options;
    options.reportPath = kova::fault::ownReportPath();
    if (kova::fault::installCrashReporter(options))
        std::atexit([] { kova::fault::uninstallCrashReporter(); });
}

}  // namespace linkhost
