// The simulated banknote module's logic: the handshake (ACK, ENQ, reply), the commands with a
// module state (idle, ready to receive, note waiting, modes, sensors), scripted deposits with
// their XOFF/XON, images, log records, the boot loader's download and the injected faults.
// No I/O and no clock of its own: bytes and the time come in, bytes to send go out, so that the
// pseudo-terminal runner (Simulator) and unit tests drive it alike. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kova/sim/vr31/ModuleCodec.h"
#include "kova/sim/vr31/SRecordLoader.h"
#include "kova/sim/vr31/Scenario.h"

namespace kova::sim::vr31 {

using Clock = std::chrono::steady_clock;

class Module {
  public:
    explicit Module(Scenario scenario);

    // Bytes from the line at `now`; returns what the module sends at once.
    Bytes receive(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Sends due at `now` (unasked XOFF/XON, delayed replies, boot prompts).
    Bytes tick(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;

    // Forgets a partly received frame (the line was quiet too long for it to be completed).
    void dropPartialInput() { reader_.clear(); }

    void addFault(const Fault& fault) { scenario_.faults.push_back(fault); }
    void clearFaults() { scenario_.faults.clear(); }

    // The rate the module talks at now.
    unsigned long baud() const { return baud_; }
    bool checksBaud() const { return scenario_.checkBaud; }
    bool inBootLoader() const { return reader_.downloadMode(); }
    // Intact command requests received so far, in order (enquiries and downloads left out).
    const std::vector<Incoming>& requests() const { return requests_; }
    // Command frames that arrived, whatever became of them (faults, bad checksums).
    std::size_t framesReceived() const { return framesReceived_; }
    // Download frames received so far, in order, intact or not.
    const std::vector<Incoming>& downloads() const { return downloads_; }
    // The program of the last download that completed.
    const Bytes& firmware() const { return firmware_; }
    // What the last S-record download (one started without a length) programmed, by address.
    const std::map<std::uint32_t, Bytes>& programMemory() const { return programMemory_; }
    std::uint16_t machineState() const;
    int notesDeposited() const { return deposited_; }
    int notesReturned() const { return returned_; }

  private:
    enum class Event { Send, NoteEnters, NoteReady, BootPrompt, UpdateDone };
    struct Pending {
        Clock::time_point at;
        Event event;
        Bytes bytes;
    };

    Bytes onRequest(const Incoming& in, Clock::time_point now);
    Bytes onEnquiry(Clock::time_point now);
    Bytes onDownload(const Incoming& in, Clock::time_point now);
    // The reply payload of a command and its effects on the module state.
    Bytes execute(const Incoming& in, Clock::time_point now);
    Bytes noteInformation();
    Bytes imageBlock(const Incoming& in);
    Bytes rateSwitch(const Incoming& in);
    Bytes reply(char status, std::uint16_t code, std::span<const std::uint8_t> data = {});
    // The faults of `kinds` that apply to a request for `command`, each used up by one.
    std::vector<Fault> takeFaults(std::initializer_list<FaultKind> kinds, std::uint8_t command);
    // Effects that wait until the reply is out: the new rate, the boot loader.
    void afterReply(Clock::time_point now);
    void schedule(Clock::time_point at, Event event, Bytes bytes = {});
    void cancel(Event event);
    const Bytes& image(int channel);

    Scenario scenario_;
    IncomingReader reader_;
    unsigned long baud_;
    std::vector<Pending> pending_;
    std::optional<Bytes> replyFrame_;  // sent on the next enquiry
    std::optional<unsigned long> baudAfterReply_;
    bool bootAfterReply_ = false;
    // A prepared module takes its next note only once its 'V' reply is out: the note gap runs
    // from then, so that an unasked XOFF never overtakes the reply however late the enquiry.
    bool noteAfterReply_ = false;
    std::chrono::milliseconds replyDelay_{0};

    // Module state.
    enum class Stage { Idle, Ready, NoteWaiting } stage_ = Stage::Idle;
    bool noteFetched_ = false;
    bool testMode_ = false;
    bool noteInEntry_ = false;
    std::size_t nextNote_ = 0;
    int deposited_ = 0;
    int returned_ = 0;
    std::map<int, Bytes> images_;
    int imageChannel_ = -1;
    std::optional<std::size_t> lastBlock_;  // index of the block last served on imageChannel_

    // Boot loader.
    bool downloadStarted_ = false;
    std::optional<std::uint32_t> announcedLength_;
    Bytes received_;
    Bytes firmware_;
    std::optional<SRecordLoader> srecords_;  // set while an S-record download runs
    std::map<std::uint32_t, Bytes> programMemory_;

    std::size_t framesReceived_ = 0;
    std::vector<Incoming> requests_;
    std::vector<Incoming> downloads_;
};

}  // namespace kova::sim::vr31
