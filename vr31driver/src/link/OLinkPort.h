// What the serial and the USB port share: the exchange mutex that serialises every exchange,
// and the stop request that releases a waiting one from another thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "link/Protocol.h"

namespace kova::vr31 {

class Transport;

// Thread use: exchanges, opens and closes hold exchangeMutex_; stopWait() takes no part of it
// and may run on any thread. busy_ is guarded by busyMutex_.
class OLinkPort {
  public:
    virtual ~OLinkPort() = default;

    int exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count);
    int exchangeLong(const Request& request, std::span<std::uint8_t> buffer, std::size_t& count);
    int waitXonXoff(std::uint32_t timeoutMs);
    int exchangeDownload(const Request& request, std::span<std::uint8_t> out, std::size_t& count);

    // Releases a waiting exchange; returns once it has let go, at the latest after 50 ms.
    void stopWait();
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

  protected:
    virtual Transport& transport() = 0;
    virtual Protocol& protocol() = 0;
    // Stops what runs and holds the exchange mutex, for open and close.
    std::unique_lock<std::mutex> quiesce();

  private:
    template <class Body>
    int run(Body&& body);

    std::mutex exchangeMutex_;
    std::mutex busyMutex_;
    std::condition_variable idle_;
    bool busy_ = false;
};

}  // namespace kova::vr31
