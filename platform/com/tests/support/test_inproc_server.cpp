// The test in-process server library: the four entry points over the test service class.
#include "kova/com/inproc_server.h"
#include "kova/com/registration.h"
#include "support/test_service.h"

using namespace kova::com;

namespace {

// The same registration is used for both registering and unregistering, so both touch the same
// class keys. The server path is this library's own path.
ClassRegistration registration() {
    ClassRegistration r;
    r.clsid = test::CLSID_TestInprocService;
    r.description = "TestService Class";
    r.progId = "KovaTest.Service.1";
    r.versionIndependentProgId = "KovaTest.Service";
    r.kind = ServerKind::InProc;
    r.serverPath = inproc::modulePath();
    r.threadingModel = "Both";
    r.typeLib = test::LIBID_TestLib;
    r.programmable = true;
    return r;
}

}  // namespace

KOVA_COM_EXPORT HRESULT DllRegisterServer() {
    // The class is registered first; if that fails, the type library is never registered and the
    // class's error is returned.
    const HRESULT hr = registerClass(registration());
    if (FAILED(hr)) return hr;
    return registerTypeLib(
        {test::LIBID_TestLib, "1.0", "KovaTest 1.0 Type Library", inproc::modulePath()});
}

KOVA_COM_EXPORT HRESULT DllUnregisterServer() {
    const HRESULT hr = unregisterClass(registration());
    if (FAILED(hr)) return hr;
    // Unregistering follows the same order, and the type library is removed only if removing the
    // class succeeded.
    return unregisterTypeLib(test::LIBID_TestLib, "1.0");
}

KOVA_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    // The class table is built once, on the first call. It holds only the in-process test class,
    // so other CLSIDs get whatever failure inproc::getClassObject reports.
    static const inproc::ClassEntry classes[] = {
        inproc::entry<test::TestService>(test::CLSID_TestInprocService)};
    return inproc::getClassObject(classes, clsid, iid, ppv);
}

KOVA_COM_EXPORT HRESULT DllCanUnloadNow() {
    return inproc::canUnloadNow();
}
