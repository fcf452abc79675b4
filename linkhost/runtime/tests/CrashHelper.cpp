// A server-like program for the crash reporter's tests: installs the server's crash reporter the
// way the server does and then divides by zero. Built without sanitizers, which would take the
// fault themselves.
#include "linkhost/runtime/CrashReporter.h"

namespace {
volatile int gZero = 0;
volatile int gDividend = 42;  // not 1: the compiler turns 1 / x into a comparison
}  // namespace

int main() {
    linkhost::InstallCrashReporter();
    return gDividend / gZero;
}
