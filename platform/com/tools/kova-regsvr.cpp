// kova-regsvr: registers or unregisters an in-process server library by calling its exported
// register or unregister entry point, as an installer does. Usage:
//   kova-regsvr [/u] [/s] LIBRARY     (/u unregisters, /s is silent; "-" works as well as "/")
// Exit codes: 0 success, 1 bad arguments, 3 the library cannot be loaded, 4 it lacks the entry
// point, 5 the entry point failed.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "kova/arguments.h"
#include "kova/com/hresult.h"
#include "kova/com/inproc_server.h"

namespace {

struct Options {
    bool unregister = false;
    bool silent = false;
    std::string library;
};

bool isSwitch(std::string_view arg, char letter) {
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
           (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (isSwitch(a, 'u'))
            o->unregister = true;
        else if (isSwitch(a, 's'))
            o->silent = true;
        // Switches are one letter; anything longer is the library (absolute paths start with /).
        else if (o->library.empty() && a.size() > 2)
            o->library = a;
        else
            return false;
    }
    return !o->library.empty();
}

int fail(const Options& o, int code, const std::string& message) {
    if (!o.silent) std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr, "usage: kova-regsvr [/u] [/s] LIBRARY\n");
        return 1;
    }
    // An absolute path, so the library records where it really is.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(o.library, ec).string();
    // A folder, a missing or an unreadable file is named as such, not by the loader's guess.
    if (const std::string problem = kova::args::readProblem(path); !problem.empty())
        return fail(o, 3, "cannot load " + path + ": " + problem);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(o, 3, "cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    const char* symbol = o.unregister ? kova::com::inproc::kUnregisterServerSymbol
                                      : kova::com::inproc::kRegisterServerSymbol;
    auto entry = reinterpret_cast<kova::com::inproc::RegisterServerFn>(::dlsym(handle, symbol));
    // The library stays loaded until the process ends: its process-wide state (an open registry
    // database, for one) belongs to it and goes with the process.
    if (!entry) return fail(o, 4, std::string(symbol) + " was not found in " + path);
    const kova::com::HRESULT hr = entry();
    if (kova::com::FAILED(hr))
        return fail(o, 5,
                    std::string(symbol) + " in " + path + " failed: " + kova::com::hresultName(hr));
    if (!o.silent) std::printf("%s in %s succeeded.\n", symbol, path.c_str());
    return 0;
}
