// The echo device: a pseudo-terminal whose far end sends back what it receives, published in the
// device map as comN so that code under test opens it as "\\.\COMn". Tests use it in-process;
// the sim-echo program wraps it for people. Not a model of any real device's protocol.
//
// An EchoDevice runs one thread of its own, joined by the destructor. All member functions are
// safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kova::sim {

struct EchoOptions {
    int port = 0;                           // comN to publish; 0: do not publish
    bool echo = true;                       // false: swallow everything received
    std::chrono::milliseconds delay{0};     // wait this long before echoing a block
    std::size_t pieceSize = 0;              // echo in pieces of this many bytes (0: whole)
    std::chrono::milliseconds pieceGap{0};  // pause between pieces
    // Make the line raw at the start instead of leaving it at the system's defaults: for a session
    // that sends before any program has set the line up, whose cooked line would echo those
    // bytes back to the device (and an echoing device then back again, without end).
    bool rawLine = false;
};

class EchoDevice {
  public:
    // Opens the pseudo-terminal pair, the line left at the system's default (cooked) settings as
    // a port nobody has set up (whoever opens it sets its mode), and links the line into the
    // device map of the current system root ($KOVA_ROOT). Throws std::system_error when that fails.
    explicit EchoDevice(const EchoOptions& options = {});
    ~EchoDevice();  // stops the thread, removes the link, closes the pair
    EchoDevice(const EchoDevice&) = delete;
    EchoDevice& operator=(const EchoDevice&) = delete;

    // The tty a client opens (the pseudo-terminal's slave side).
    const std::filesystem::path& linePath() const;
    int port() const;

    // Changes take effect for bytes received afterwards.
    void setEcho(bool on);
    void setDelay(std::chrono::milliseconds delay);
    void setPieces(std::size_t pieceSize, std::chrono::milliseconds gap);

    // Sends bytes to the client unasked (after anything already queued to go out).
    void sendUnasked(std::span<const std::uint8_t> bytes);

    // Bytes received from the client so far (a copy), and their count.
    std::vector<std::uint8_t> received() const;
    std::size_t receivedCount() const;
    // Waits until at least `count` bytes have been received in all; false on time-out.
    bool waitReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    // Bytes sent to the client so far (echoes and unasked data).
    std::size_t sentCount() const;
    void clearReceived();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova::sim
