// A program that faults on request, for the crash reporter's tests. It is built without
// sanitizers and without optimisation: the sanitizers would report the faults themselves (UBSan
// catches a division by zero before the processor does), and optimisation would keep the locals
// the tests look for in registers.
//   fault_crash_helper divide      integer division by zero on the main thread
//   fault_crash_helper overflow    runaway recursion on a worker thread
//   fault_crash_helper abort       abort(): a signal outside the exception table
//   fault_crash_helper stack       a write to address 0 three known functions deep
//   fault_crash_helper nested      a fault inside the lastWords hook: the second fault
//   fault_crash_helper caught      a guarded read of address 0, then "alive" on stdout
//   fault_crash_helper chained     divide, with a SIGFPE handler of its own installed before the
//                                  reporter; that handler prints "previous handler"
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kova/fault/alt_stack.h"
#include "kova/fault/crash_reporter.h"
#include "kova/fault/guard.h"

namespace {

volatile int gZero = 0;
volatile bool gDeeper = true;  // never cleared: keeps the compiler from seeing an endless loop
int gReportedCounter = 4242;   // a global the report lists

__attribute__((noinline)) int divide(int dividend) {
    return dividend / gZero;
}

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (gDeeper) return recurse(depth + 1) + frame[0];
    return frame[0];
}

__attribute__((noinline)) void innermostWrite(int marker) {
    volatile int innerLocal = marker + 1;
    *static_cast<volatile int*>(nullptr) = innerLocal;
}

__attribute__((noinline)) void middleFunction(const char* label) {
    int middleLocal = 0x1234;
    innermostWrite(middleLocal + static_cast<int>(std::strlen(label)));
}

__attribute__((noinline)) void outerFunction() {
    int outerLocal = 0xBEEF;
    middleFunction("known label");
    std::printf("%d\n", outerLocal);
}

void faultAgain(int) {
    *static_cast<volatile int*>(nullptr) = 1;
}

void previousHandler(int) {
    constexpr char kText[] = "previous handler\n";
    (void)!::write(1, kText, sizeof kText - 1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 3 ? argv[1] : "";
    kova::fault::CrashReporterOptions options;
    options.reportPath = argv[argc - 1];
    if (std::strcmp(mode, "nested") == 0) options.lastWords = faultAgain;
    if (std::strcmp(mode, "chained") == 0) ::signal(SIGFPE, previousHandler);
    if (argc != 3 || !kova::fault::installCrashReporter(options)) {
        std::fprintf(stderr, "usage: fault_crash_helper MODE REPORT\n");
        return 2;
    }
    if (std::strcmp(mode, "divide") == 0 || std::strcmp(mode, "chained") == 0)
        return divide(gReportedCounter);
    if (std::strcmp(mode, "overflow") == 0) {
        std::thread worker([] {
            // What every thread the platform starts does first.
            kova::fault::ensureAltStack();
            recurse(0);
        });
        worker.join();
        return 0;
    }
    if (std::strcmp(mode, "abort") == 0) std::abort();
    if (std::strcmp(mode, "stack") == 0 || std::strcmp(mode, "nested") == 0) {
        outerFunction();
        return 0;
    }
    if (std::strcmp(mode, "caught") == 0) {
        static constexpr kova::fault::GuardSite site{"crash_helper.cpp", 77};
        kova::fault::Fault fault;
        const bool finished = kova::fault::guarded(
            [] { (void)*static_cast<volatile const char*>(nullptr); }, &fault, &site);
        std::printf("%s\n", finished ? "finished" : "alive");
        return 0;
    }
    return 2;
}
