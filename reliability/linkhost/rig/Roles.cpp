// The device and client roles of a Linkhost scenario program.
#include "Roles.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LinkhostRig.h"
#include "kova/com/activation.h"
#include "kova/com/server.h"
#include "kova/sim/echo_device.h"
#include "linkhost/IComm.h"

namespace kova::reliability::linkhost {

namespace {

using namespace ::linkhost;
using kova::com::ComPtr;
using kova::com::HRESULT;
using kova::com::S_OK;

void say(const std::string& line) {
    // Flushed after every line: stdout is a pipe here, and the scenario reads each line with a
    // time-out.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(HRESULT hr) {
    char text[16];
    // Eight upper-case hex digits, e.g. an HRESULT of 0x80004005 gives "80004005".
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

// Blocks SIGTERM and SIGINT on every thread (call before any starts) and waits for one.
void blockStopSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    // Threads started afterwards inherit this mask, so the signal stays pending for sigwait
    // instead of ending the process or landing on another thread.
    pthread_sigmask(SIG_BLOCK, set, nullptr);
}

int runDevice(int port) {
    sigset_t stop;
    blockStopSignals(&stop);
    // The device exists before "ready" is printed, so the scenario goes on only once its line path
    // is there.
    kova::sim::EchoDevice device(kova::sim::EchoOptions{.port = port});
    say("ready " + device.linePath().string());
    int sig = 0;
    sigwait(&stop, &sig);
    // After the stop signal the device's last line is the count it received.
    say("received " + std::to_string(device.receivedCount()));
    return 0;
}

// A Comm object on the scenario's port; the failing step's name and result otherwise.
struct Connection {
    ComPtr<IComm> comm;
    const char* failedCall = nullptr;
    HRESULT hr = S_OK;
};

Connection connect() {
    Connection c;
    // Activation of the Comm class as a local server; the failing step's name goes into
    // failedCall.
    c.hr = kova::com::createInstance(CLSID_Comm, &c.comm, kova::com::CLSCTX_LOCAL_SERVER);
    if (c.hr != S_OK) {
        c.failedCall = "activate";
        // The object is dropped on failure so callers can test c.comm alone.
        c.comm = nullptr;
        return c;
    }
    c.hr = c.comm->InitComm(comLink(), 0);
    if (c.hr != S_OK) {
        c.failedCall = "InitComm";
        c.comm = nullptr;
    }
    return c;
}

// A request no other client and no other exchange of this client sends: the client, the count
// and bytes a cooked line would translate or act on.
std::vector<unsigned char> request(int client, unsigned long long count) {
    char text[40];
    // Client 3, exchange 42 gives "c03#000000000042", 16 bytes; the six extra bytes make 22.
    const int n = std::snprintf(text, sizeof text, "c%02d#%012llu", client, count);
    std::vector<unsigned char> bytes(text, text + n);
    static constexpr unsigned char kSpecial[] = {'\r', '\n', 0x03, 0x11, 0x13, 0x7F};
    for (unsigned char special : kSpecial)
        bytes.push_back(static_cast<unsigned char>(special ^ (count & 0x1)));
    return bytes;
}

struct Outcome {
    const char* failedCall = nullptr;
    HRESULT hr = S_OK;
    bool mismatch = false;
};

// Set by SIGTERM: a loop client ends after its current exchange.
volatile sig_atomic_t gStopLoop = 0;

void stopLoop(int) {
    // Only the flag is set in the handler; the loop sees it between exchanges, so a call under way
    // finishes first.
    gStopLoop = 1;
}

class LoopClient {
  public:
    LoopClient(int id, std::chrono::seconds duration) : id_(id), duration_(duration) {}

    int run(const std::string& latencyFile) {
        const auto end = std::chrono::steady_clock::now() + duration_;
        ::signal(SIGTERM, stopLoop);
        while (std::chrono::steady_clock::now() < end && !gStopLoop) {
            if (!comm_) {
                Connection c;
                // The whole of connect(), InitComm included, is timed under the name "activate".
                timed("activate", [&] {
                    c = connect();
                    return c.hr;
                });
                if (!c.comm) {
                    // The failure is tallied under the step that failed, "activate" or "InitComm".
                    failed({c.failedCall, c.hr});
                    // A pause before trying again, as a client retrying a server start would.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                comm_ = c.comm;
                // "ready" is said once, at the first connection; reconnections later are silent.
                if (!announcedReady_) say("ready");
                announcedReady_ = true;
            }
            const auto start = std::chrono::steady_clock::now();
            const Outcome o = exchange();
            if (o.failedCall == nullptr && !o.mismatch) {
                // Only good exchanges add a latency, in whole microseconds, so the count written
                // equals the exchanges reported.
                latencies_.push_back(static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count()));
                succeeded();
            } else if (o.mismatch) {
                // A mismatch keeps the connection and is not a failure, but the next exchange
                // clears the receive buffer first.
                ++mismatches_;
                clearFirst_ = true;
            } else {
                failed(o);
                // Only a disconnection drops the object and leads to a new activation; other
                // errors retry on the same object after 20 ms.
                if (o.hr == kova::com::RPC_E_DISCONNECTED) comm_ = nullptr;
                clearFirst_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // The link is closed and the runtime shut down before the latency file is written and the
        // report printed.
        if (comm_) comm_->CloseComm();
        comm_ = nullptr;
        kova::com::shutdownRuntime();
        // The latency file holds raw 32-bit values in native byte order with no header.
        std::ofstream out(latencyFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(latencies_.data()),
                  static_cast<std::streamsize>(latencies_.size() * sizeof(std::uint32_t)));
        say("done exchanges=" + std::to_string(latencies_.size()) +
            " mismatches=" + std::to_string(mismatches_) + " failed=" + std::to_string(failures_) +
            " longest=" + longestCall_ + ":" + std::to_string(longestMs_));
        std::string errors = "errors";
        for (const auto& [what, count] : errors_)
            errors += " " + what + "=" + std::to_string(count);
        say(errors);
        // Exit status 1 when the latency file could not be written, even though the report lines
        // were printed.
        return out ? 0 : 1;
    }

  private:
    // Runs one call, keeping the longest of all.
    template <class Call>
    HRESULT timed(const char* name, Call call) {
        const auto start = std::chrono::steady_clock::now();
        // Calls under one millisecond never beat longestMs_, so the report reads "none:0" when no
        // call took that long.
        const HRESULT hr = call();
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (ms > longestMs_) {
            longestMs_ = ms;
            longestCall_ = name;
        }
        return hr;
    }

    Outcome exchange() {
        IComm* comm = comm_.get();
        HRESULT hr = timed("EnterExclusiveSend",
                           [&] { return comm->EnterExclusiveSend(kSectionTimeoutMs); });
        // A failed EnterExclusiveSend needs no ReleaseExclusive.
        if (hr != S_OK) return {"EnterExclusiveSend", hr};
        Outcome o = inSection(comm);
        // Release runs even when the section failed, but its error replaces the outcome only when
        // the section itself succeeded.
        hr = timed("ReleaseExclusive", [&] { return comm->ReleaseExclusive(); });
        if (o.failedCall == nullptr && hr != S_OK) o = {"ReleaseExclusive", hr};
        return o;
    }

    Outcome inSection(IComm* comm) {
        HRESULT hr = S_OK;
        // After a failure an answer to an earlier request may still come: a careful client starts
        // clean.
        if (clearFirst_) {
            hr = timed("ClearRecvBuf", [&] { return comm->ClearRecvBuf(); });
            if (hr != S_OK) return {"ClearRecvBuf", hr};
            clearFirst_ = false;
        }
        // count_ advances even when the exchange later fails, so no request is ever sent twice.
        auto out = request(id_, count_++);
        const int len = static_cast<int>(out.size());
        kova::com::LONG iden = 0;
        hr = timed("SendData", [&] { return comm->SendData(len, out.data(), &iden); });
        if (hr != S_OK) return {"SendData", hr};
        std::vector<unsigned char> in(out.size());
        // RecvData may return fewer bytes than asked, so the loop asks for what is still missing
        // until len bytes have come.
        for (int got = 0; got < len;) {
            int n = 0;
            hr = timed("RecvData", [&] {
                return comm->RecvData(len - got, &n, in.data() + got, kRecvTimeoutMs);
            });
            if (hr != S_OK) return {"RecvData", hr};
            got += n;
        }
        Outcome o;
        // The echo must match the request byte for byte.
        o.mismatch = in != out;
        return o;
    }

    void failed(const Outcome& o) {
        ++failures_;
        ++run_;
        // The tally key looks like "RecvData:80004005".
        ++errors_[std::string(o.failedCall) + ":" + hex(o.hr)];
        // Only the first failure of a run is announced, with the monotonic time in nanoseconds.
        if (run_ == 1)
            say("fail " + std::to_string(monotonicNanos()) + " " + o.failedCall + " " + hex(o.hr));
    }

    void succeeded() {
        const auto now = std::chrono::steady_clock::now();
        // An "ok" line is said when a run of failures ends, or when the last good exchange was
        // over a second ago; it carries the length of the run that ended.
        if (run_ > 0 || now - lastGood_ > std::chrono::seconds(1))
            say("ok " + std::to_string(monotonicNanos()) + " " + std::to_string(run_));
        run_ = 0;
        lastGood_ = now;
    }

    int id_;
    std::chrono::seconds duration_;
    ComPtr<IComm> comm_;
    bool announcedReady_ = false;
    bool clearFirst_ = false;
    unsigned long long count_ = 0;
    std::vector<std::uint32_t> latencies_;
    unsigned long long mismatches_ = 0;
    unsigned long long failures_ = 0;
    unsigned long long run_ = 0;  // failed exchanges since the last good one
    std::chrono::steady_clock::time_point lastGood_ = std::chrono::steady_clock::now();
    std::map<std::string, unsigned long long> errors_;
    long long longestMs_ = 0;
    std::string longestCall_ = "none";
};

// A client caught in one state until it is killed.
int runVictim(const std::string& state) {
    sigset_t stop;
    blockStopSignals(&stop);
    Connection c = connect();
    if (!c.comm) {
        say(std::string("failed ") + c.failedCall + " " + hex(c.hr));
        return 1;
    }
    HRESULT hr = S_OK;
    unsigned char buf[16];
    int got = 0;
    if (state == "queue") {
        say("queued");
        // "queued" is said before the call and "held" only once it returns, so the scenario can
        // see the client still waiting.
        hr = c.comm->EnterExclusiveSend(-1);
        say("held " + hex(hr));
    } else {
        hr = c.comm->EnterExclusiveSend(kSectionTimeoutMs);
        if (hr != S_OK) {
            say("failed EnterExclusiveSend " + hex(hr));
            return 1;
        }
        if (state == "hold") {
            say("held");
        } else if (state == "receive") {
            say("receiving");
            hr = c.comm->RecvData(sizeof buf, &got, buf, -1);
            say("returned " + hex(hr));
        } else if (state == "call") {
            // An empty request and a long wait for its answer: a call that stays in the server.
            say("calling");
            hr = c.comm->SendAndRecvData(0, buf, sizeof buf, &got, buf, 60000, 0);
            say("returned " + hex(hr));
        } else {
            say("unknown state " + state);
            return 2;
        }
    }
    int sig = 0;
    sigwait(&stop, &sig);
    // The object is released before the runtime shuts down.
    c.comm = nullptr;
    kova::com::shutdownRuntime();
    return 0;
}

}  // namespace

tCommCfg comLink() {
    tCommCfg c{};
    c.eCommType = COMM_COM;
    c.unCommInfo.sComInfo.iComID = kPort;
    c.unCommInfo.sComInfo.BaudRate = 115200;
    c.unCommInfo.sComInfo.ByteSize = 8;
    c.unCommInfo.sComInfo.ReadIntervalTimeout = 100;
    return c;
}

std::optional<int> runRole(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string role = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        // atoi gives 0 for a non-numeric argument.
        if (role == "--device" && args.size() == 1) return runDevice(std::atoi(args[0].c_str()));
        if (role == "--client" && args.size() == 4 && args[0] == "loop")
            return LoopClient(std::atoi(args[1].c_str()),
                              std::chrono::seconds(std::atoi(args[2].c_str())))
                .run(args[3]);
        if (role == "--client" && args.size() == 2 && args[0] == "victim")
            return runVictim(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", role.c_str(), e.what());
        return 1;
    }
    // A known role with the wrong arguments exits 2; any other first argument falls through to the
    // scenario's option parsing.
    if (role == "--device" || role == "--client") {
        std::fprintf(stderr, "bad role arguments\n");
        return 2;
    }
    return std::nullopt;
}

int scenarioMain(int argc, char** argv, const char* name, std::chrono::seconds full,
                 std::chrono::seconds quick, int (*run)(const ScenarioOptions&)) {
    // Roles are checked first, so a process started as device or client never parses scenario
    // options.
    if (auto role = runRole(argc, argv)) return *role;
    const auto options = parseOptions(argc, argv, full, quick);
    ::setenv("KOVA_COM_START_TIMEOUT_MS", "60000", 1);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace kova::reliability::linkhost
