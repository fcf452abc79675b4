// The test local server executable (not shipped): serves the test service class. Switches as a
// real server has them (-RegServer, -UnregServer), plus misbehaviours for the start-up tests:
//   --exit N        end with code N before registering anything
//   --hang          never register (the activating client must give up); its process id is
//                   written to <systemRoot>/hanging-server.pid for the test to end it
//   --end-on-create register, then end (code 4) when a client asks for an object; each start
//                   adds a line to <systemRoot>/ending-server.starts
// The idle delay before it ends comes from KOVA_TEST_IDLE_MS (default 200 ms).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kova/com/registration.h"
#include "kova/com/server.h"
#include "kova/fs.h"
#include "support/test_marshal.h"
#include "support/test_service.h"

using namespace kova::com;

namespace {

ClassRegistration registration(const std::string& command) {
    ClassRegistration r;
    r.clsid = test::CLSID_TestLocalService;
    r.description = "TestLocalService Class";
    r.progId = "KovaTest.LocalService.1";
    r.versionIndependentProgId = "KovaTest.LocalService";
    r.kind = ServerKind::Local;
    r.serverPath = command;
    r.appId = test::APPID_TestLocal;
    return r;
}

// A class whose object cannot be made: the server ends instead, as one does that finds its
// configuration missing only when the first object is asked for.
struct EndsOnCreate {
    [[noreturn]] static IUnknown* create() { ::_exit(4); }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--exit" && i + 1 < argc) return std::atoi(argv[i + 1]);
        if (a == "--hang") {
            std::ofstream(kova::fs::systemRoot() / "hanging-server.pid") << ::getpid() << "\n";
            pause();  // until the test kills it
            return 0;
        }
        if (strcasecmp(a.c_str(), "-RegServer") == 0 || strcasecmp(a.c_str(), "/RegServer") == 0) {
            const std::string self = kova::fs::modulePath().string();
            HRESULT hr =
                registerAppId(test::APPID_TestLocal, "KovaTestLocal", "com_test_local_server");
            if (SUCCEEDED(hr)) hr = registerClass(registration(self));
            return SUCCEEDED(hr) ? 0 : 1;
        }
        if (strcasecmp(a.c_str(), "-UnregServer") == 0 ||
            strcasecmp(a.c_str(), "/UnregServer") == 0) {
            HRESULT hr = unregisterClass(registration(""));
            if (SUCCEEDED(hr)) hr = unregisterAppId(test::APPID_TestLocal, "com_test_local_server");
            return SUCCEEDED(hr) ? 0 : 1;
        }
    }
    bool endOnCreate = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--end-on-create") == 0) endOnCreate = true;
    if (endOnCreate)
        std::ofstream(kova::fs::systemRoot() / "ending-server.starts", std::ios::app) << "start\n";
    const char* idle = std::getenv("KOVA_TEST_IDLE_MS");
    const int idleMs = idle ? std::atoi(idle) : 200;
    LocalServer server;
    ComPtr<IClassFactory> factory;
    if (endOnCreate)
        factory = ClassFactory<EndsOnCreate>::create();
    else
        factory = ClassFactory<test::TestService>::create();
    if (FAILED(server.addClass(test::CLSID_TestLocalService, std::move(factory)))) return 2;
    return FAILED(server.run(std::chrono::milliseconds(idleMs))) ? 3 : 0;
}
