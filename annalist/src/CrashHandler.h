// The server's last words on a fault: unless it runs in development mode, a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) may first report "UnHandledException occored!!!"
// (when PopupMsgBox asks for it) and then the process ends with the signal's usual effect.
// A user of the platform's crash reporter (kova/fault/crash_reporter.h) that asks it for no
// report file and no dump: only these last words.
#pragma once

namespace annalist {

// Installs the handler for the process (once).
void installCrashHandler(bool report);

}  // namespace annalist
