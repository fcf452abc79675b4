// Library load and unload: what process attach and detach do elsewhere. The completion port and
// its worker live from load to unload; unload waits for the worker, so it never runs on in
// code that is gone.
#include <netinet/in.h>

#include <memory>

#include "NetLog.h"
#include "OIOCP.h"
#include "kova/io/socket.h"
#include "kova/sync/sync.h"

namespace wirelane {

namespace {

class LibraryLifetime {
  public:
    LibraryLifetime() {
        // What the worker uses is made first, so that it is destroyed after the worker has
        // ended at process exit: the log, the platform's wait layer and its I/O service (a
        // socket made and closed at once brings that up).
        NetLog::instance();
        kova::sync::currentThreadId();
        kova::io::createSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP).close();
        netLog("WIRELANE.DLL Initializing!\n");
        m_iocp = std::make_unique<OIOCP>();
    }
    ~LibraryLifetime() {
        netLog("WIRELANE.DLL Terminating!\n");
        m_iocp.reset();
        NetLog::instance().closeFile();
    }

  private:
    std::unique_ptr<OIOCP> m_iocp;
};

const LibraryLifetime g_library;

}  // namespace

}  // namespace wirelane
