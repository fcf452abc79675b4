// What the serial and the USB port share: the exchange mutex that serialises every exchange,
// and the stop request that releases a waiting one from another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "link/Protocol.h"

namespace kova::vr31 {

class Transport;

// Thread use: exchanges, opens and closes hold exchangeMutex_; stopWait() takes no part of it
// and may run on any thread. running_ and numbered_ are guarded by busyMutex_, which also makes
// the start of an exchange (clearing the stop flag) and a stop request exclude each other.
class OLinkPort {
  public:
    virtual ~OLinkPort() = default;

    int exchange(const Request& request, std::span<std::uint8_t> out, std::size_t& count);
    int exchangeLong(const Request& request, std::span<std::uint8_t> buffer, std::size_t& count);
    int waitXonXoff(std::uint32_t timeoutMs);
    int exchangeDownload(const Request& request, std::span<std::uint8_t> out, std::size_t& count);

    // Releases the exchange that runs when it is called (none: nothing happens); returns once it
    // has let go, at the latest after 50 ms. An exchange that begins later is never stopped.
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
    std::uint64_t running_ = 0;   // the number of the exchange in progress; 0: none
    std::uint64_t numbered_ = 0;  // the number of the last exchange begun
};

}  // namespace kova::vr31
