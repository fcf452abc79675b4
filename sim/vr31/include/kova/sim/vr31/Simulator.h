// The simulated banknote module on a pseudo-terminal, published in the device map as comN so
// that the driver opens it as "\\.\COMn". One thread of its own feeds the line to a Module and
// writes its answers back; the destructor stops and joins it. Tests use it in-process; the
// sim-vr31 program wraps it for people. All member functions are safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "kova/sim/vr31/Module.h"
#include "kova/sim/vr31/Scenario.h"

namespace kova::sim::vr31 {

class Simulator {
  public:
    // Opens the pseudo-terminal pair, the line left at the system's default (cooked) settings as
    // a port nobody has set up, and links it as com`port` into the device map of the current
    // system root (not linked when port is 0). Throws std::system_error when that fails.
    Simulator(Scenario scenario, int port);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::filesystem::path& linePath() const;
    int port() const;

    void addFault(const Fault& fault);
    void clearFaults();
    // Sends bytes to the driver unasked.
    void sendUnasked(const Bytes& bytes);

    // Snapshots of the module (see Module).
    std::vector<Incoming> requests() const;
    std::vector<Incoming> downloads() const;
    std::size_t framesReceived() const;
    Bytes firmware() const;
    std::map<std::uint32_t, Bytes> programMemory() const;
    std::uint16_t machineState() const;
    unsigned long moduleBaud() const;
    int notesDeposited() const;
    int notesReturned() const;
    // The rate the driver set on the line (the tty's output speed), 0 when unknown.
    unsigned long lineBaud() const;
    // Bytes that arrived while the line and the module disagreed on the rate, and were lost.
    std::size_t bytesLost() const;

    // Waits until `count` requests have been received in all; false on time-out.
    bool waitRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until `count` command frames have arrived in all, answered or not.
    bool waitFrames(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kova::sim::vr31
