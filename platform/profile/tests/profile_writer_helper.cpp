// Test helper: writes COUNT keys "<prefix><n>=<n>" into one section of a profile file, one write
// call per key, so that two of these running at once exercise the writers' lock.
// Usage: profile_writer_helper FILE SECTION PREFIX COUNT. Exit status 0 when every write succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kova/error.h"
#include "kova/profile.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE SECTION PREFIX COUNT\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
        const std::string key = argv[3] + std::to_string(i);
        if (!kova::profile::writeString(argv[2], key.c_str(), std::to_string(i).c_str(), argv[1])) {
            std::fprintf(stderr, "write of %s failed: %u\n", key.c_str(), kova::lastError());
            return 1;
        }
    }
    return 0;
}
