// Loads the library with dlopen, uses an ONetwork with file logging and lets it go with dlclose.
// The library is unloaded there, or at process exit when a thread of the process still holds
// thread-local state of the library (the loading thread does here); either way its unload ends
// the worker. Prints what it saw; exit 0 when the library could be loaded and used.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "wirelane/ONetwork.h"

namespace {

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

template <typename F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(::dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int before = threadCount();
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 3;
    }
    const int loaded = threadCount();
    auto construct = symbol<void (*)(void*)>(library, "_ZN8ONetworkC1Ev");
    auto init = symbol<int (*)(void*, int)>(library, "_ZN8ONetwork12iInitNetworkEi");
    auto destroy = symbol<void (*)(void*)>(library, "_ZN8ONetworkD1Ev");
    if (!construct || !init || !destroy) return 4;
    alignas(ONetwork) unsigned char storage[sizeof(ONetwork)];
    construct(storage);
    init(storage, 2);
    destroy(storage);
    ::dlclose(library);
    int after = threadCount();
    for (int i = 0; i < 200 && after != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = threadCount();
    }
    std::printf("threads before %d loaded %d after %d mapped %d\n", before, loaded, after,
                mapped("libwirelane") ? 1 : 0);
    return loaded > before ? 0 : 1;
}
