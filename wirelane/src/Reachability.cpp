// The check by kind and the TCP connect check.
#include "Reachability.h"

#include <netinet/in.h>

#include <cstring>

#include "Address.h"
#include "ConnectWait.h"
#include "IcmpEcho.h"
#include "NetLog.h"
#include "kova/io/socket.h"
#include "wirelane/ONetwork.h"

namespace wirelane {

// A null address returns 1 before the kind is looked at, so even kind 0 (nothing to check) fails
// without an address; kinds other than 0, 1 and 2 also give 1.
int checkReachability(const char* address, int port, int kind) {
    if (!address) {
        netLog("[Wirelane] OTcpSession::iGetStatus: Parameter error.");
        return 1;
    }
    switch (kind) {
        case WL_CHECK_NONE:
            return 0;
        case WL_CHECK_ICMP:
            return iPing(address);
        case WL_CHECK_TCP:
            return iGetStatus(address, port);
        default:
            return 1;
    }
}

int iGetStatus(const char* address, int port) {
    // The buffer is zeroed and strncpy copies at most 16 characters, so text[16] always stays
    // '\0'; a longer name is cut to its first 16 characters.
    char text[17] = {};
    std::strncpy(text, address, 16);
    const auto target = socketAddressOf(text, port);
    if (!target) return 1;
    kova::io::IoHandle socket = kova::io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (!socket) return 1;
    // Any nonzero code, a refusal or a peer silent past kTcpCheckWaitMs (21000 ms), makes the
    // result 1.
    const kova::ErrorCode code = connectWithin(socket, *target, kTcpCheckWaitMs);
    if (code != 0) {
        netLog("[Wirelane] OTcpSession::iGetStatus: connect return error:0x%x", code);
        return 1;
    }
    return 0;
}

}  // namespace wirelane
