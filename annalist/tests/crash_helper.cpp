// A process for the crash-handler tests: installs the server's crash handler (reporting) and
// then overflows a stack by runaway recursion.
//   crash_helper main      on the main thread
//   crash_helper thread    on a worker thread the platform started
#include <cstdio>
#include <string>

#include "CrashHandler.h"
#include "kova/sync/sync.h"

namespace {

volatile bool gDeeper = true;  // never cleared: only keeps the compiler from seeing a loop

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (gDeeper) return recurse(depth + 1) + frame[0];
    return frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string where = argc == 2 ? argv[1] : "";
    if (where != "main" && where != "thread") {
        std::fprintf(stderr, "usage: crash_helper main|thread\n");
        return 1;
    }
    annalist::installCrashHandler(true);
    if (where == "main") return recurse(0);
    kova::sync::Thread worker =
        kova::sync::Thread::start([] { return static_cast<std::uint32_t>(recurse(0)); });
    worker.join();
    return 0;
}
