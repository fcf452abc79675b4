// The comboard simulator: a multi-port serial board on a pseudo-terminal published as comN. It
// plays the board's side of the frame protocol: acknowledges each frame with "0", answers the
// control commands on channel 0 (GetBaud, SetBaud, SetLineCtrl) as a board of 12, 10 or 8
// channels, carries each device channel to an echo device or to a scripted one, sends frames on
// any channel on request and injects faults. Its frame code is its own (BoardFrames.h): it shares
// nothing with the server it serves, so that a mistake on one side cannot hide in the other.
//
// Runs one thread of its own, joined by the destructor. Every member function is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kova::sim {

struct ComboardOptions {
    int port = 0;       // comN to publish; 0: do not publish
    int channels = 12;  // 12, 10 or 8 device channels
};

// Faults on request. The first three spoil the next frame the board sends; StrayBytes and
// Channel13 send at once; NoAck and Silence last until cleared (clearFaults).
enum class BoardFault {
    BadCheck,    // wrong check byte
    BadLength,   // LEN one more than the frame
    MissingEtx,  // ETX replaced by another byte
    StrayBytes,  // bytes outside any frame
    NoAck,       // received frames are not acknowledged
    Silence,     // nothing at all goes out
    Channel13,   // a frame for channel 13
};

// One frame the board received from the PC.
struct BoardFrame {
    int channel = 0;
    std::vector<std::uint8_t> payload;
    std::chrono::steady_clock::time_point at;
};

class ComboardDevice {
  public:
    // Opens the pseudo-terminal pair (left at the system's default settings: whoever opens the
    // line sets it up) and links it into the device map of $KOVA_ROOT. Throws std::system_error.
    explicit ComboardDevice(const ComboardOptions& options = {});
    ~ComboardDevice();
    ComboardDevice(const ComboardDevice&) = delete;
    ComboardDevice& operator=(const ComboardDevice&) = delete;

    const std::filesystem::path& linePath() const;
    int port() const;

    // A device channel answers a received payload equal to `request` with `reply`; unmatched
    // payloads get no answer. Once scripted, a channel no longer echoes. Channel 0 may be
    // scripted too (for commands the board does not know itself).
    void addScript(int channel, std::vector<std::uint8_t> request, std::vector<std::uint8_t> reply);
    // Reads "CHANNEL REQUEST-HEX REPLY-HEX" lines ('#' starts a comment). False with a message.
    bool loadScript(const std::filesystem::path& file, std::string* error);

    void sendFrame(int channel, std::span<const std::uint8_t> payload);
    // Sends these bytes as they are (outside or across frames).
    void sendRaw(std::span<const std::uint8_t> bytes);
    void injectFault(BoardFault fault);
    void clearFaults();

    // Frames received from the PC (valid ones), their count, and a wait for a count in all.
    std::vector<BoardFrame> frames() const;
    std::size_t frameCount() const;
    bool waitFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    // Bytes received that were not part of a valid frame.
    std::size_t badBytes() const;
    // The baud code ("1" to "5") and line-control payload a channel was last set to.
    char baudCode(int channel) const;
    std::string lineControl(int channel) const;
    void clearFrames();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Parses "02 41 ff" or "0241ff"; empty on bad text.
std::vector<std::uint8_t> parseHexBytes(const std::string& text, bool* ok);

}  // namespace kova::sim
