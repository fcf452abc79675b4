// Writing and removing the server's registration.
#include "Registration.h"

#include <filesystem>

#include "kova/com/registration.h"
#include "kova/registry.h"
#include "kova/text.h"
#include "linkhost/IComm.h"

namespace linkhost {
namespace {

using namespace kova::com;

constexpr char kServerName[] = "Linkhost";

// Registering and unregistering build the same description, so both act on the same keys.
ClassRegistration ClassOf(const std::string& executable) {
    ClassRegistration r;
    r.clsid = CLSID_Comm;
    r.description = kCommDescription;
    r.progId = kCommProgId;
    r.versionIndependentProgId = kCommVersionIndependentProgId;
    r.kind = ServerKind::Local;
    r.serverPath = executable;
    r.appId = APPID_Linkhost;
    r.typeLib = LIBID_LINKHOSTLib;
    return r;
}

// The AppID is also found by the executable's own file name.
std::string ExeName(const std::string& executable) {
    // Only the last component is kept, e.g. "/a/b/linkhost" gives "linkhost".
    return std::filesystem::path(executable).filename().string();
}

}  // namespace

ServerAction ParseServerAction(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        // Arguments shorter than 2 characters or not starting with '-' or '/' are skipped;
        // "/regserver" still matches.
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::string_view word = std::string_view(arg).substr(1);
        if (kova::text::equalsIgnoreAsciiCase(word, "RegServer")) return ServerAction::Register;
        if (kova::text::equalsIgnoreAsciiCase(word, "UnregServer")) return ServerAction::Unregister;
    }
    return ServerAction::Serve;
}

// Each step runs only if the previous one succeeded, and the first failure is returned without
// undoing earlier steps.
HRESULT RegisterServer(const std::string& executable) {
    HRESULT hr = registerAppId(APPID_Linkhost, kServerName, ExeName(executable));
    if (SUCCEEDED(hr)) hr = registerClass(ClassOf(executable));
    if (SUCCEEDED(hr)) {
        TypeLibRegistration lib;
        lib.libid = LIBID_LINKHOSTLib;
        lib.version = "1.0";
        lib.helpString = kTypeLibHelpString;
        lib.path = executable;
        hr = registerTypeLib(lib);
    }
    return hr;
}

HRESULT UnregisterServer(const std::string& executable) {
    namespace reg = kova::registry;
    HRESULT hr = S_OK;
    const std::string exeKey = "AppID\\" + ExeName(executable);
    const kova::ErrorCode removed = reg::deleteTree(reg::Key::root(reg::kClassesRoot), exeKey);
    // A key that is already missing counts as removed.
    if (removed != 0 && removed != kova::err::kFileNotFound) hr = E_FAIL;
    const HRESULT cls = unregisterClass(ClassOf(executable));
    const HRESULT lib = unregisterTypeLib(LIBID_LINKHOSTLib, "1.0");
    // The class and type library are removed even after an AppID failure; the result reports the
    // AppID failure first, then the class's, then the type library's.
    if (SUCCEEDED(hr)) hr = FAILED(cls) ? cls : lib;
    return hr;
}

}  // namespace linkhost
