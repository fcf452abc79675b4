// The process-wide options of the TCP/IP channels.
#include "linkhost/net/TcpipOptions.h"

namespace linkhost {

TcpipOptions& GetTcpipOptions() {
    static TcpipOptions options;
    return options;
}

}  // namespace linkhost
