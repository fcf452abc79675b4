// Test helper program: opens a trace log on a path and writes numbered lines, so tests can have
// several processes share one trace file; or holds the file lock until its standard input ends,
// as a process stuck in a write would.
// Usage: linkhost_trace_writer PATH TAG COUNT PADDING | linkhost_trace_writer PATH --hold
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linkhost/runtime/Log.h"

namespace {

// Prints "held" once the lock is taken and keeps it until standard input is closed.
int holdFileLock(linkhost::CLog& log) {
    if (!log.CMutex::Lock()) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    log.CMutex::Unlock();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hold = argc == 3 && std::strcmp(argv[2], "--hold") == 0;
    if (argc != 5 && !hold) {
        std::fprintf(stderr, "usage: %s PATH TAG COUNT PADDING | %s PATH --hold\n", argv[0],
                     argv[0]);
        return 2;
    }
    linkhost::CLog log;
    if (!log.Open(argv[1], 8, 0, 7)) return 1;
    int result = 0;
    if (hold) {
        result = holdFileLock(log);
    } else {
        const int count = std::atoi(argv[3]);
        const std::string padding(static_cast<std::size_t>(std::atoi(argv[4])), '.');
        for (int i = 0; i < count; ++i) {
            const std::string text = std::string(argv[2]) + " " + std::to_string(i) + " " + padding;
            log.Post(0, text.c_str(), nullptr, 0);
        }
    }
    log.Close(linkhost::kInfinite);
    return result;
}
