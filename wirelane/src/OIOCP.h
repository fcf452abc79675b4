// The process's one I/O completion port and the worker thread that takes every completed send,
// receive and accept from it. Both exist from library load to unload; unload posts the quit key
// and waits for the worker before the port goes.
#pragma once

#include <cstdint>
#include <thread>

#include "kova/io/completion_port.h"

namespace wirelane {

inline constexpr std::uintptr_t kKeyIo = 0;
inline constexpr std::uintptr_t kKeyQuit = 255;  // KEY_QUIT

class OIOCP {
  public:
    OIOCP();
    // Posts the quit key, waits for the worker, closes the port.
    ~OIOCP();
    OIOCP(const OIOCP&) = delete;
    OIOCP& operator=(const OIOCP&) = delete;

    // The instance of the loaded library; null before load and after unload.
    static OIOCP* process();

    // Associates a socket with the port (key 0); logs and fails otherwise.
    bool bAssociateDevice(const kova::io::IoHandle& handle, std::uintptr_t key = kKeyIo);

    // Queues a completion for the worker, as the system does (key 0, status 0): for an
    // operation that completed at its start where its starter cannot handle it.
    bool bPostCompletion(std::uint32_t bytes, kova::io::Overlapped* overlapped);

    // Whether the worker is still running (it ends on the quit key or a failed port).
    bool workerRunning() const;

  private:
    kova::io::CompletionPort m_port;
    std::thread m_worker;
};

// The worker's loop: returns on the quit key or when the port fails.
void vWorkThread(const kova::io::CompletionPort& port);

}  // namespace wirelane
