// The server options that the TCP/IP channels read. A listening port accepts any local or remote
// peer unless listenOnLoopback restricts it to this machine. Process-wide; the server fills them
// at start, the defaults stand until then.
#pragma once

#include <atomic>

namespace linkhost {

struct TcpipOptions {
    std::atomic<bool> listenOnLoopback{false};
};

TcpipOptions& GetTcpipOptions();

}  // namespace linkhost
