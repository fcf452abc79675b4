// ping, connect and serve through the library's public interface.
#include "Runs.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "Output.h"
#include "wirelane/ONetwork.h"

namespace wirelanecli {

namespace {

// Each run opens a single session, so this one fixed id serves for adding, starting, sending,
// receiving and removal.
constexpr int kSessionId = 1;
constexpr unsigned long kSendTimeoutMs = 5000;
// The length of each receive wait in serve. It bounds how long a stop signal or the --seconds
// limit can go unnoticed once a wait has started.
constexpr unsigned long kServeSliceMs = 100;

// It is written only by the signal handler and read by runServe's loop. volatile sig_atomic_t is
// the type a handler may portably write.
volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

// The descriptor is zero-initialised and strncpy copies at most size-1 bytes, so the address stays
// NUL-terminated. Parsing already limits it to 15 characters.
tNetSession descriptor(int type, const Invocation& invocation) {
    tNetSession d{};
    d.iSessionId = kSessionId;
    d.iSessionType = type;
    d.iPort = invocation.port;
    std::strncpy(d.acIpAddress, invocation.address.c_str(), sizeof d.acIpAddress - 1);
    return d;
}

// Adds and opens the session; prints the open record. The open's result.
int openSession(ONetwork& net, int type, const Invocation& invocation, const char* command) {
    tNetSession d = descriptor(type, invocation);
    int result = net.iAddNetSession(&d);
    // The session is started only if adding it succeeded. The printed result is that of whichever
    // of the two calls ran last.
    if (result == WL_SUCCESS) result = net.iStartNetworkService(type, kSessionId);
    print(Record(command)
              .text("address", invocation.address)
              .number("port", invocation.port)
              .result(result),
          invocation.json);
    return result;
}

}  // namespace

int runPing(const Invocation& invocation) {
    ONetwork net;
    net.iInitNetwork(0);
    // The call receives the data of a local copy, so invocation.address itself is never handed
    // out.
    std::string address = invocation.address;
    const int kind = invocation.tcp ? WL_CHECK_TCP : WL_CHECK_ICMP;
    const int result =
        net.iGetNetworkStatus(address.data(), kind, static_cast<short>(invocation.port));
    Record record("ping");
    record.text("address", invocation.address).text("check", invocation.tcp ? "tcp" : "icmp");
    if (invocation.tcp) record.number("port", invocation.port);
    // 0 and 1 get ping-specific wording; any other code passes a null meaning and so gets
    // resultMeaning's text.
    const char* meaning = result == 0 ? "reachable" : result == 1 ? "not reachable" : nullptr;
    print(record.result(result, meaning), invocation.json);
    return result == 0 ? 0 : 1;
}

// If opening fails, no command runs and 1 is returned. Otherwise every command runs even after one
// fails, and the exit code is 0 only if all of them returned WL_SUCCESS.
int runConnect(const Invocation& invocation) {
    ONetwork net;
    net.iInitNetwork(0);
    if (openSession(net, WL_CLIENT_SESSION, invocation, "open") != WL_SUCCESS) return 1;
    bool allZero = true;
    for (const Step& step : invocation.steps) {
        Record record(step.name);
        int result = 0;
        switch (step.kind) {
            case Step::Kind::Send: {
                // The bytes are copied into a local vector and its data pointer is passed, which
                // leaves the parsed Step unchanged.
                std::vector<char> data = step.data;
                result = net.iSendData(WL_CLIENT_SESSION, kSessionId, 0, data.data(),
                                       static_cast<int>(data.size()), kSendTimeoutMs, 0);
                record.number("length", static_cast<long long>(data.size()));
                break;
            }
            case Step::Kind::Recv: {
                char buffer[kWirelaneBlockSize];
                unsigned long socket = 0;
                int length = 0;
                result = net.iRecvData(WL_CLIENT_SESSION, kSessionId, socket, buffer, sizeof buffer,
                                       &length, step.timeoutMs);
                // Only a successful receive adds the socket and the received bytes; on failure the
                // record holds just the result.
                if (result == WL_SUCCESS)
                    record.number("socket", static_cast<long long>(socket)).block(buffer, length);
                break;
            }
            case Step::Kind::Status:
                result = net.iGetNetworkStatus(WL_CLIENT_SESSION, kSessionId, WL_CHECK_SESSION);
                break;
        }
        print(record.result(result), invocation.json);
        allZero = allZero && result == WL_SUCCESS;
    }
    // The session is removed whatever the commands returned, and the removal's own result is
    // neither checked nor printed.
    net.iRemoveSession(WL_CLIENT_SESSION, kSessionId);
    return allZero ? 0 : 1;
}

int runServe(const Invocation& invocation) {
    // sa_flags stays zero, so SA_RESTART is not set. SIGINT and SIGTERM only set g_stop, which the
    // loop checks once the current receive returns.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    ONetwork net;
    net.iInitNetwork(0);
    if (openSession(net, WL_SERVER_SESSION, invocation, "serve") != WL_SUCCESS) return 1;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // With no --seconds the lambda is never true, so only a signal ends the loop. With --seconds
    // 2.5, the loop ends at the first check made 2.5 s or more after the open.
    auto due = [&] {
        return invocation.seconds &&
               std::chrono::duration<double>(Clock::now() - start).count() >= *invocation.seconds;
    };
    bool allZero = true;
    while (!g_stop && !due()) {
        char buffer[kWirelaneBlockSize];
        unsigned long socket = 0;
        int length = 0;
        // Any result other than success, a time-out or an error alike, is skipped without a record
        // and does not affect the exit code.
        if (net.iRecvData(WL_SERVER_SESSION, kSessionId, socket, buffer, sizeof buffer, &length,
                          kServeSliceMs) != WL_SUCCESS)
            continue;  // nothing came within the slice
        print(Record("recv")
                  .number("socket", static_cast<long long>(socket))
                  .block(buffer, length)
                  .result(0),
              invocation.json);
        // Without --echo, allZero stays true, so a serve that opened its session exits 0.
        if (!invocation.echo) continue;
        // The block is sent back on the socket it arrived on, with the same length.
        const int result =
            net.iSendData(WL_SERVER_SESSION, kSessionId, socket, buffer, length, kSendTimeoutMs, 0);
        print(Record("echo")
                  .number("socket", static_cast<long long>(socket))
                  .number("length", length)
                  .result(result),
              invocation.json);
        allZero = allZero && result == WL_SUCCESS;
    }
    net.iRemoveSession(WL_SERVER_SESSION, kSessionId);
    return allZero ? 0 : 1;
}

}  // namespace wirelanecli
