// The boot loader's S-record side. A download started without a length carries one S-record
// per block: 'S', the type character and the record's bytes (count, address, data, checksum).
// Each record's count and checksum are checked here, written apart from the tool's own reader;
// data records go into the program memory. Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "kova/sim/vr31/ModuleCodec.h"

namespace kova::sim::vr31 {

class SRecordLoader {
  public:
    static constexpr std::uint8_t kBadRecord = 0x05;
    static constexpr std::uint8_t kNoEndRecord = 0x06;

    // 0 when the record is taken, else the error code the boot loader answers with.
    std::uint8_t take(std::span<const std::uint8_t> block);
    bool ended() const { return ended_; }
    // Data records received, by address (adjacent records are joined).
    const std::map<std::uint32_t, Bytes>& memory() const { return memory_; }

  private:
    void store(std::uint32_t address, std::span<const std::uint8_t> data);

    std::map<std::uint32_t, Bytes> memory_;
    bool ended_ = false;
};

}  // namespace kova::sim::vr31
