// Writing and removing the server's registration.
#include "ServerRegistration.h"

#include <filesystem>

#include "annalist/IAnnalist.h"
#include "kova/com/registration.h"
#include "kova/text.h"

namespace annalist {
namespace {

using namespace kova::com;

// Registering and unregistering both build the class description here, so unregisterClass is given
// exactly the values registerClass wrote.
ClassRegistration classRegistration(const std::string& executable) {
    ClassRegistration r;
    r.clsid = CLSID_Annalist;
    r.description = "Annalist Class";
    r.progId = kAnnalistProgId;
    r.versionIndependentProgId = kAnnalistVersionIndependentProgId;
    r.kind = ServerKind::Local;
    r.serverPath = executable;
    r.appId = APPID_Annalist;
    r.typeLib = LIBID_ANNALISTLib;
    r.programmable = true;
    return r;
}

// The AppID is also found by the executable's own file name.
std::string exeName(const std::string& executable) {
    // Only the last path component is kept: "/opt/kova/annalist" gives "annalist".
    return std::filesystem::path(executable).filename().string();
}

}  // namespace

ServerAction parseServerAction(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        // An argument such as "-" or "x" is skipped, and so is "Embedding" without a leading '-'
        // or '/'.
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::string_view word = std::string_view(arg).substr(1);
        // The match ignores case, so "/regservers" registers. The first argument that is a switch
        // decides: with "-UnregServer -RegServer", unregistration happens.
        for (const char* s : {"RegServer", "RegServerS"})
            if (kova::text::equalsIgnoreAsciiCase(word, s)) return ServerAction::Register;
        for (const char* s : {"UnregServer", "UnregServerS"})
            if (kova::text::equalsIgnoreAsciiCase(word, s)) return ServerAction::Unregister;
    }
    return ServerAction::Serve;
}

// Each step runs only if the one before succeeded (AppID, then class, then type library), and the
// first failure is returned.
HRESULT registerServer(const std::string& executable) {
    HRESULT hr = registerAppId(APPID_Annalist, "Annalist", exeName(executable));
    if (SUCCEEDED(hr)) hr = registerClass(classRegistration(executable));
    if (SUCCEEDED(hr)) {
        TypeLibRegistration lib;
        lib.libid = LIBID_ANNALISTLib;
        lib.version = "1.0";
        lib.helpString = "Annalist 1.0 Type Library";
        lib.path = executable;
        hr = registerTypeLib(lib);
    }
    return hr;
}

// All three removals are attempted whatever the others return. The class result wins, then the
// type library's, then the AppID's: with class ok, library failed and AppID failed, the library's
// code is returned.
HRESULT unregisterServer(const std::string& executable) {
    HRESULT hr = unregisterClass(classRegistration(executable));
    const HRESULT lib = unregisterTypeLib(LIBID_ANNALISTLib, "1.0");
    const HRESULT app = unregisterAppId(APPID_Annalist, exeName(executable));
    if (SUCCEEDED(hr)) hr = FAILED(lib) ? lib : app;
    return hr;
}

}  // namespace annalist
