// The crash reporter: what a process writes about a fault before it goes down, and about a fault
// that a guarded region catches.
//
// - An unhandled fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT outside any guard) is
//   appended to the report file (normally beside the executable, see reportPathBeside): the
//   exception, the fault address with its module and section, the registers, the call stack
//   with symbols and source lines, each frame's parameters and locals and the faulting module's
//   global variables. Then the handler that was installed before runs, and the process ends with
//   the fault's signal (a service manager sees the signal and restarts it).
// - A fault caught by a guard that names its site (guard.h) gets a dump file (an ELF core that
//   gdb opens, named after the local time, "2011.06.01-09_15_02_123.dmp") and an entry in
//   "except.txt", both in the current directory, and the guard then returns as usual.
//
// The signal handler only captures the registers and hands them to a report helper: a process
// forked at installation, which reads the faulting process's memory from outside and does all
// the symbol work and writing, while the faulting thread waits. A fault while a report is being
// made (in the handler, or on another thread) ends the process at once.
#pragma once

#include <string>

namespace kova::fault {

struct CrashReporterOptions {
    // Where unhandled faults are reported; empty: no report (the process still ends as before).
    std::string reportPath;
    // Whether faults caught by guards with a site get a dump and an "except.txt" entry.
    bool reportCaughtFaults = true;
    // Called in the signal handler after the report and before the previous handler; must be
    // async-signal-safe.
    void (*lastWords)(int signal) = nullptr;
    // Whether the handler that was installed before (a sanitizer's, for instance) runs after the
    // report. Without it the process ends with the signal straight away.
    bool chainPrevious = true;
};

// Installs the reporter for the process. Call it once, early, from the main thread (the helper
// lives as long as the thread that installed it), before other threads start where possible.
// False when a reporter is installed already. A helper is started only when there is something
// to report; without one (or when fork failed) faults are not reported but still end the process
// as before.
bool installCrashReporter(const CrashReporterOptions& options);

// Puts back the handlers from before and ends the helper.
void uninstallCrashReporter();

// The report file for an executable: its extension replaced by "RPT" when it has one of three or
// more characters, otherwise ".RPT" appended (never the executable itself).
std::string reportPathBeside(const std::string& executable);

// reportPathBeside for this process's own executable.
std::string ownReportPath();

}  // namespace kova::fault
