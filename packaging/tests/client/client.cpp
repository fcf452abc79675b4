// A client program built outside the project against an installed prefix: it uses every client
// library once, through the installed headers and libraries only.
//   client in-process   the configuration store (registered setstore.so), the session library,
//                       the driver, the live-record sender
//   client linkhost     also a Comm object of the registered server, which activation starts
#include <cstdio>
#include <cstring>

#include "annalist/IAnnalist.h"
#include "kova/com/activation.h"
#include "kova/com/bstr.h"
#include "kova/com/server.h"
#include "linkhost/IComm.h"
#include "setstore/setstore.h"
#include "tailscope/send.h"
#include "vr31driver/OVR31Dev.h"
#include "wirelane/ONetwork.h"

namespace {

using namespace kova::com;

int fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "client: %s: %s\n", what, hresultName(hr).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool linkhost = argc > 1 && std::strcmp(argv[1], "linkhost") == 0;

    ComPtr<setstore::ICfgAccess> access;
    HRESULT hr = createInstance("Setstore.CfgAccess.1", &access, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return fail("Setstore.CfgAccess.1", hr);
    access.reset();
    freeUnusedLibraries();

    ONetwork network;
    if (network.iInitNetwork(0) != 0) return fail("ONetwork::iInitNetwork", E_FAIL);
    OVR31Dev driver;
    if (tailscope::liveSocketPath().empty()) return fail("tailscope::liveSocketPath", E_FAIL);
    std::printf("annalist class %s\n", toString(annalist::CLSID_Annalist).c_str());

    if (linkhost) {
        ComPtr<linkhost::IComm> comm;
        hr = createInstance(linkhost::CLSID_Comm, &comm, CLSCTX_LOCAL_SERVER);
        if (FAILED(hr)) return fail("Linkhost.Comm", hr);
        comm.reset();
        shutdownRuntime();
    }
    std::printf("client: ok\n");
    return 0;
}
