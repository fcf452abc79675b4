// A client process for the server's tests: configures COM PORT through activation and does one
// thing, reporting each step on its own line of standard output:
//   xfer HEX       exclusive SendAndRecvData of HEX, "hr=XXXXXXXX data=HEX", then the release
//   hold           enters the exclusive section ("held hr=..."), then waits
//   recv           "waiting", then a RecvData without time-out ("hr=... data=...")
//   sink take|refuse   events on, one sink that takes (S_OK) or refuses (S_FALSE) each block,
//                  "ready", then "event HEX" per block
// A waiting client ends cleanly on SIGTERM (releasing what it holds) and dies on SIGKILL.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "LinkhostTesting.h"
#include "kova/com/object.h"

namespace {

using namespace linkhost;
using namespace kova::com;

std::mutex g_output;

void Say(const std::string& line) {
    std::lock_guard lock(g_output);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Result(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class Sink : public ComObject<Sink, ICommEvents> {
  public:
    explicit Sink(bool takes) : m_takes(takes) {}
    HRESULT OnError(int, char*) override { return S_OK; }
    HRESULT OnDataReceived(int len, unsigned char* data, char* remove) override {
        if (remove) *remove = 0;
        Say("event " + linkhost::testing::Hex(data, static_cast<std::size_t>(len)));
        return m_takes ? S_OK : S_FALSE;
    }

  private:
    bool m_takes;
};

void WaitForTerm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
}

int Run(int port, const std::vector<std::string>& args) {
    ComPtr<IComm> comm;
    HRESULT hr = createInstance(CLSID_Comm, &comm, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
        Say("create hr=" + Result(hr));
        return 1;
    }
    const std::string& what = args.at(0);
    const bool events = what == "sink";
    hr = comm->InitComm(linkhost::testing::ComLink(static_cast<std::uint32_t>(port)), 0);
    Say("init hr=" + Result(hr));
    if (what == "xfer") {
        auto bytes = FromHex(args.at(1));
        unsigned char buf[256];
        int got = 0;
        hr = comm->SendAndRecvData(static_cast<int>(bytes.size()), bytes.data(), sizeof buf, &got,
                                   buf, 2000, 1);
        Say("hr=" + Result(hr) + " data=" + linkhost::testing::Hex(buf, std::size_t(got)));
        comm->ReleaseExclusive();
    } else if (what == "hold") {
        hr = comm->EnterExclusiveSend(-1);
        Say("held hr=" + Result(hr));
        WaitForTerm();
    } else if (what == "recv") {
        unsigned char buf[16];
        int got = 0;
        Say("waiting");
        hr = comm->RecvData(sizeof buf, &got, buf);
        Say("hr=" + Result(hr) + " data=" + linkhost::testing::Hex(buf, std::size_t(got)));
    } else if (events) {
        auto sink = Sink::create(args.at(1) == "take");
        ComPtr<IConnectionPoint> point;
        comm.as<IConnectionPointContainer>()->FindConnectionPoint(ICommEvents::iid, point.put());
        DWORD cookie = 0;
        hr = point->Advise(sink->identity(), &cookie);
        if (SUCCEEDED(hr)) hr = comm->EnableEvents(1);
        Say("ready hr=" + Result(hr));
        WaitForTerm();
    }
    comm.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM is taken by sigwait, on every thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (argc < 3) return 2;
    const int result = Run(std::atoi(argv[1]), std::vector<std::string>(argv + 2, argv + argc));
    kova::com::shutdownRuntime();
    return result;
}
