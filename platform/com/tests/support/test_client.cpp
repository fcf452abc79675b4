// A second client process for the tests (not shipped):
//   info   activates the test service, prints "pid <server pid> live <objects>" and ends
//   hold   activates it, creates two children, advises a sink, takes a server lock, prints
//          "ready <server pid>" and then waits until it is killed
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "support/test_marshal.h"

using namespace kova::com;

namespace {

class Sink : public ComObject<Sink, test::ITestEvents> {
  public:
    HRESULT OnText(BSTR) override { return S_OK; }
    HRESULT OnData(int, unsigned char*, char*) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "info";
    ComPtr<test::ITestService> service;
    HRESULT hr = createInstance(test::CLSID_TestLocalService, &service, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        std::printf("error %s\n", hresultName(hr).c_str());
        return 1;
    }
    int pid = 0, live = 0;
    service->Info(&pid, &live);
    if (mode == "info") {
        std::printf("pid %d live %d\n", pid, live);
        service.reset();
        shutdownRuntime();
        return 0;
    }
    ComPtr<test::ITestService> a, b;
    service->CreateChild(a.put());
    service->CreateChild(b.put());
    auto sink = Sink::create();
    ComPtr<IConnectionPoint> cp;
    DWORD cookie = 0;
    service.as<IConnectionPointContainer>()->FindConnectionPoint(test::ITestEvents::iid, cp.put());
    cp->Advise(sink->identity(), &cookie);
    ComPtr<IClassFactory> factory;
    getClassObject(test::CLSID_TestLocalService, CLSCTX_LOCAL_SERVER, IClassFactory::iid,
                   factory.putVoid());
    if (factory) factory->LockServer(1);
    std::printf("ready %d\n", pid);
    std::fflush(stdout);
    pause();  // until killed
    return 0;
}
