// The simulated board's own frame code, written from the board's side of the protocol: frames
// it sends and the parser of what the PC sends. Deliberately shares nothing with the server.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kova::sim::board {

// STX LEN channel '1' '2' payload ETX BCC, for channel numbers 0 to 35.
std::vector<std::uint8_t> frame(int channel, const std::vector<std::uint8_t>& payload);
// The channel character's number, or -1.
int channelNumber(std::uint8_t character);
char channelCharacter(int channel);

// Reassembles frames from the bytes the PC sends, byte by byte. A byte that cannot start or
// continue a valid frame is counted as bad and the parser looks again after the frame's start.
class Parser {
  public:
    struct Frame {
        int channel;
        std::vector<std::uint8_t> payload;
    };
    // Feeds bytes; the frames they completed.
    std::vector<Frame> feed(const std::uint8_t* data, std::size_t n);
    std::size_t bad() const { return bad_; }

  private:
    std::optional<Frame> take();
    std::vector<std::uint8_t> held_;
    std::size_t bad_ = 0;
};

}  // namespace kova::sim::board
