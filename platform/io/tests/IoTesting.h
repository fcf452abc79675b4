// Helpers of the I/O tests: the three completion styles as one waitable record, lines opened on
// an echo device, connected TCP pairs on 127.0.0.1. Tests only.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kova/io/io.h"
#include "kova/sync/sync.h"

namespace kova::io::testing {

using namespace std::chrono_literals;

enum class Style { Event, Routine, Port };

inline const char* styleName(Style s) {
    switch (s) {
        case Style::Event:
            return "Event";
        case Style::Routine:
            return "Routine";
        case Style::Port:
            return "Port";
    }
    return "?";
}

// The outcome of one overlapped operation as its completion reported it.
struct Outcome {
    ErrorCode status = 0;
    std::uint32_t bytes = 0;
};

// One overlapped operation on `handle` carried through one completion style: started by the test
// with `overlapped` (and `routine()` for Style::Routine), awaited with wait(). An operation still
// running when the test gives up is cancelled and its completion taken, so that it never writes
// into a record that is gone.
class Completion {
  public:
    Completion(const IoHandle& handle, Style style, const CompletionPort& port = {})
        : handle_(handle), style_(style), port_(port) {
        if (style_ == Style::Event)
            overlapped.event = sync::Event::create(sync::ResetMode::Manual, false);
    }
    ~Completion() {
        if (overlapped.completed() && (style_ != Style::Routine || !routineSet_ || routineOutcome_))
            return;
        cancelIoEx(handle_, &overlapped);
        if (style_ == Style::Routine && routineSet_) wait(1s);
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    Overlapped overlapped;

    CompletionRoutine routine() {
        routineSet_ = true;
        return [this](ErrorCode status, std::uint32_t bytes, Overlapped* record) {
            EXPECT_EQ(record, &overlapped);
            routineOutcome_ = Outcome{status, bytes};
        };
    }

    // Waits up to `timeout` for the completion; nullopt when it did not come.
    std::optional<Outcome> wait(std::chrono::milliseconds timeout = 5s) {
        const auto ms = static_cast<std::uint32_t>(timeout.count());
        switch (style_) {
            case Style::Event: {
                if (sync::waitForSingle(overlapped.event, ms) != sync::kWaitObject0)
                    return std::nullopt;
                std::uint32_t bytes = 0;
                const bool ok = getOverlappedResult(handle_, &overlapped, &bytes, false);
                return Outcome{ok ? 0 : lastError(), bytes};
            }
            case Style::Routine: {
                const auto deadline = std::chrono::steady_clock::now() + timeout;
                while (!routineOutcome_ && std::chrono::steady_clock::now() < deadline)
                    sync::sleepEx(ms, true);
                return routineOutcome_;
            }
            case Style::Port: {
                std::uint32_t bytes = 0;
                std::uintptr_t key = 0;
                Overlapped* record = nullptr;
                const bool ok = port_.get(&bytes, &key, &record, ms);
                if (!record) return std::nullopt;
                EXPECT_EQ(record, &overlapped);
                return Outcome{ok ? 0 : lastError(), bytes};
            }
        }
        return std::nullopt;
    }

  private:
    const IoHandle& handle_;
    Style style_;
    CompletionPort port_;
    bool routineSet_ = false;
    std::optional<Outcome> routineOutcome_;
};

// An overlapped start that completed at once or is running (997).
inline bool started(bool completedAtOnce) {
    return completedAtOnce || lastError() == err::kIoPending;
}

// Opens COMn (as the system's classes do: read/write, exclusive, overlapped or not).
inline IoHandle openLine(int port, bool overlapped = true) {
    return createFile("\\\\.\\COM" + std::to_string(port), kGenericRead | kGenericWrite, 0,
                      kOpenExisting, overlapped ? kFileFlagOverlapped : kFileAttributeNormal);
}

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline std::uint16_t portOf(const IoHandle& socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getSockName(socket, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A listening TCP socket on 127.0.0.1 and an ephemeral port.
inline IoHandle listener() {
    IoHandle s = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const auto a = loopback(0);
    EXPECT_TRUE(bindSocket(s, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    EXPECT_TRUE(listenSocket(s, 8));
    return s;
}

struct TcpPair {
    IoHandle client;
    IoHandle server;  // the accepted end
};

inline TcpPair connectedPair() {
    IoHandle listening = listener();
    TcpPair pair;
    pair.client = createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const auto a = loopback(portOf(listening));
    EXPECT_TRUE(connectSocket(pair.client, reinterpret_cast<const sockaddr*>(&a), sizeof a));
    pair.server = acceptSocket(listening, nullptr, nullptr);
    EXPECT_TRUE(pair.server.valid());
    return pair;
}

// Closes the socket so that its peer sees a reset rather than a graceful close.
inline void resetAndClose(IoHandle& socket) {
    const WsaLinger hard{1, 0};
    EXPECT_TRUE(setSockOpt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    socket.close();
}

}  // namespace kova::io::testing
