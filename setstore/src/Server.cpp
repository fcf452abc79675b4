// The library's four entry points: registration of the three classes and the type library
// SETSTORELib under HKEY_CLASSES_ROOT, their removal, the class objects and the unload test.
#include <array>

#include "CfgAccess.h"
#include "CfgCollection.h"
#include "CfgItem.h"
#include "kova/com/inproc_server.h"
#include "kova/com/registration.h"

using namespace kova::com;

namespace {

// The project's name, as the registration texts use it.
constexpr char kProjectName[] = "Setstore";

ClassRegistration registrationOf(const CLSID& clsid, const std::string& className) {
    ClassRegistration r;
    r.clsid = clsid;
    r.description = className + " Class";
    r.progId = std::string(kProjectName) + "." + className + ".1";
    r.versionIndependentProgId = std::string(kProjectName) + "." + className;
    r.kind = ServerKind::InProc;
    r.serverPath = inproc::modulePath();
    r.threadingModel = "Both";
    r.typeLib = setstore::LIBID_SETSTORELib;
    r.programmable = true;
    return r;
}

std::array<ClassRegistration, 3> registrations() {
    return {registrationOf(setstore::CLSID_CfgAccess, "CfgAccess"),
            registrationOf(setstore::CLSID_CfgCollection, "CfgCollection"),
            registrationOf(setstore::CLSID_CfgItem, "CfgItem")};
}

constexpr char kTypeLibVersion[] = "1.0";

}  // namespace

KOVA_COM_EXPORT HRESULT DllRegisterServer() {
    for (const ClassRegistration& r : registrations())
        if (const HRESULT hr = registerClass(r); FAILED(hr)) return hr;
    return registerTypeLib({setstore::LIBID_SETSTORELib, kTypeLibVersion,
                            std::string(kProjectName) + " 1.0 Type Library", inproc::modulePath()});
}

KOVA_COM_EXPORT HRESULT DllUnregisterServer() {
    HRESULT result = S_OK;
    // Everything that can go goes, even after one removal failed.
    for (const ClassRegistration& r : registrations())
        if (const HRESULT hr = unregisterClass(r); FAILED(hr)) result = hr;
    if (const HRESULT hr = unregisterTypeLib(setstore::LIBID_SETSTORELib, kTypeLibVersion);
        FAILED(hr))
        result = hr;
    return result;
}

KOVA_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    static const inproc::ClassEntry classes[] = {
        inproc::entry<setstore::CfgAccess>(setstore::CLSID_CfgAccess),
        inproc::entry<setstore::CfgCollection>(setstore::CLSID_CfgCollection),
        inproc::entry<setstore::CfgItem>(setstore::CLSID_CfgItem),
    };
    return inproc::getClassObject(classes, clsid, riid, ppv);
}

KOVA_COM_EXPORT HRESULT DllCanUnloadNow() {
    return inproc::canUnloadNow();
}
