// Test helper program: opens a trace log on a path and writes numbered lines, so tests can have
// several processes share one trace file. Usage: linkhost_trace_writer PATH TAG COUNT PADDING
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linkhost/runtime/Log.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PATH TAG COUNT PADDING\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    linkhost::CLog log;
    if (!log.Open(argv[1], 8, 0, 7)) return 1;
    const std::string padding(static_cast<std::size_t>(std::atoi(argv[4])), '.');
    for (int i = 0; i < count; ++i) {
        const std::string text = std::string(argv[2]) + " " + std::to_string(i) + " " + padding;
        log.Post(0, text.c_str(), nullptr, 0);
    }
    log.Close(linkhost::kInfinite);
    return 0;
}
