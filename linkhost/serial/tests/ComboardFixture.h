// Shared set-up of the comboard tests: the trace log in a temporary root, the comboard simulator
// published as COM5 and helpers to make, write and read channels.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SerialFixture.h"
#include "TestRequester.h"
#include "kova/sim/comboard_device.h"
#include "linkhost/serial/Comboard.h"
#include "linkhost/serial/SerialEx.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost::testing {

using kova::ErrorCode;
namespace err = kova::err;

// PcPort and Board both use this number, so every channel that Make creates and the simulator meet
// on the same port.
inline constexpr std::uint32_t kBoardPort = 5;

// Builds the PC-side record that each channel in these tests is created with. Value-initialisation
// leaves every field not set here at zero. Make always passes this record, and the channel's own
// line settings go as separate arguments.
inline tComInfo PcPort() {
    tComInfo s{};
    s.iComID = kBoardPort;
    s.BaudRate = 115200;  // the board's line is 19200 8N1 whatever the record says
    s.ByteSize = 7;
    s.ReadIntervalTimeout = 100;
    return s;
}

// A copy of a packed record's field (test macros bind references).
template <class T>
T Value(T field) {
    return field;
}

// One counted reference.
template <class T>
class Ref {
  public:
    // Takes over one reference the caller already holds. Copying is deleted, so each held
    // reference is released exactly once: by Reset or by the destructor.
    explicit Ref(T* device = nullptr) : m_device(device) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    // The current device is released before the new one is stored. Called with no argument, it
    // only drops the reference, which lets a test watch instance counts fall to zero before the
    // fixture ends.
    void Reset(T* device = nullptr) {
        if (m_device) m_device->Release();
        m_device = device;
    }
    T* operator->() const { return m_device; }
    T* get() const { return m_device; }

  private:
    T* m_device;
};

// Fixture for the comboard tests. It owns the simulator and two requesters, a and b, which the
// tests use as two distinct clients of the same channels.
class ComboardTest : public SerialTest {
  protected:
    // Puts back the global spacing option that the spacing test raises, so its value does not leak
    // into later tests that share the options.
    void TearDown() override {
        GetSerialOptions().boardIntervalTime.store(0);
        SerialTest::TearDown();
    }
    // Creates the simulator on first use only. The channel count therefore counts only on that
    // first call; later calls return the same device whatever they pass.
    kova::sim::ComboardDevice& Board(int channels = 12) {
        if (!m_board)
            m_board = std::make_unique<kova::sim::ComboardDevice>(
                kova::sim::ComboardOptions{.port = kBoardPort, .channels = channels});
        return *m_board;
    }
    // The tests show that out-of-range channel numbers (13, -1) give null, and that asking again
    // for a channel number returns the existing instance.
    static CSerialEx* Make(std::int32_t channel, std::int32_t baud = 9600, std::int32_t data = 8,
                           std::int32_t parity = 0, std::int32_t stop = 1) {
        const tComInfo s = PcPort();
        return CSerialEx::CreateInstance(&s, channel, baud, data, parity, stop);
    }
    // The caller may omit `written`; the local `n` then takes the count. Each write gets a 10000
    // ms time-out.
    static ErrorCode Write(CSerialEx* channel, CRequester* who, const std::string& bytes,
                           std::uint32_t* written = nullptr) {
        std::uint32_t n = 0;
        const ErrorCode result =
            channel->Write(who, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                           written ? written : &n, 10000, 0, nullptr);
        return result;
    }
    // Reads until `length` bytes came or a read fails.
    static std::pair<ErrorCode, std::string> Read(CSerialEx* channel, CRequester* who,
                                                  std::uint32_t length,
                                                  std::uint32_t timeout = 3000) {
        // Each pass asks only for the bytes still missing. Bytes that a failing call did deliver
        // are appended before the loop stops, so an error can come back together with partial
        // data.
        std::string all;
        ErrorCode result = err::kSuccess;
        while (all.size() < length) {
            std::string buffer(length - all.size(), '\0');
            std::uint32_t received = 0;
            result = channel->Read(who, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                   &received, timeout, 0);
            all += buffer.substr(0, received);
            if (result != err::kSuccess) break;
        }
        return {result, all};
    }
    // Counts trace lines that contain `text` anywhere, not occurrences. A line holding the text
    // twice counts once.
    std::size_t LogCount(const std::string& text) {
        std::size_t n = 0;
        for (const std::string& t : LogTexts())
            if (t.find(text) != std::string::npos) ++n;
        return n;
    }
    static std::string Text(const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    TestRequester a;
    TestRequester b;
    std::unique_ptr<kova::sim::ComboardDevice> m_board;
};

// The names both comboard test files use.
namespace comboard_names {
using kova::ErrorCode;
using kova::sim::BoardFault;
using kova::testsupport::waitUntil;
using testing::ComboardTest;
using testing::kBoardPort;
using testing::Value;
using Channel = testing::Ref<CSerialEx>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace err = kova::err;
}  // namespace comboard_names

}  // namespace linkhost::testing
