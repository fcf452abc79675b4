// libFuzzer target of the firmware download's answers on a serial line: whatever the module
// sends, the driver must not read or write past its buffers, and an accepted answer must be one
// the module really sent: an acknowledgement (given as "s" and two zero bytes), or a frame
// "DLE STX length command data DLE ETX crc" for the command asked, whose CRC-16/XMODEM (computed
// here on its own) holds, with the data handed out unchanged.
//
// Input: byte 0 picks the command (start, block, end or another), byte 1 the size of the answer
// buffer (times 5); the rest is what the module sends.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "frame/Frame.h"
#include "link/SerialProtocol.h"
#include "link/Transport.h"

namespace {

// The module: hands out its bytes in order, and nothing once they are used up.
class ScriptedLine final : public kova::vr31::Transport {
  public:
    explicit ScriptedLine(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool write(std::span<const std::uint8_t>, std::uint32_t) override { return true; }
    bool readExact(std::span<std::uint8_t> out, std::uint32_t, std::size_t) override {
        if (out.size() > bytes_.size() - at_) return false;
        std::copy_n(bytes_.data() + at_, out.size(), out.data());
        at_ += out.size();
        return true;
    }
    std::optional<std::size_t> readTransfer(std::span<std::uint8_t>, std::uint32_t) override {
        return std::nullopt;
    }
    void pause(std::uint32_t) override {}

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::uint16_t crcXmodem(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The frame that carries `data` as the answer to `command`.
std::vector<std::uint8_t> answerFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    const std::size_t length = data.size() + 1;
    std::vector<std::uint8_t> frame{0x10, 0x02, static_cast<std::uint8_t>(length & 0xFF),
                                    static_cast<std::uint8_t>(length >> 8), command};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0x10);
    frame.push_back(0x03);
    const std::uint16_t crc = crcXmodem(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

bool contains(std::span<const std::uint8_t> stream, const std::vector<std::uint8_t>& part) {
    return std::search(stream.begin(), stream.end(), part.begin(), part.end()) != stream.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr std::uint8_t kCommands[] = {0x1E, 0x1C, 0x1D, 0x1F};
    const std::uint8_t command = kCommands[data[0] % 4];
    const std::size_t outSize = std::size_t{data[1]} * 5;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);

    ScriptedLine line(stream);
    kova::vr31::SerialProtocol protocol(line);
    const std::uint8_t block[] = {1, 2, 3, 4};
    auto out = std::make_unique<std::uint8_t[]>(outSize ? outSize : 1);
    std::size_t count = 12345;
    const int result = protocol.exchangeDownload(kova::vr31::Request{command, block, 1000, {}},
                                                 std::span(out.get(), outSize), count);
    if (result != kova::vr31::kOk) {
        if (result != kova::vr31::kFail || count != 0) std::abort();
        return 0;
    }
    if (count > outSize) std::abort();
    const std::span<const std::uint8_t> answer(out.get(), count);
    const bool acknowledged = count == 3 && answer[0] == 's' && answer[1] == 0 && answer[2] == 0 &&
                              std::find(stream.begin(), stream.end(), 0x06) != stream.end();
    if (!acknowledged && !contains(stream, answerFrame(command, answer))) std::abort();
    return 0;
}
