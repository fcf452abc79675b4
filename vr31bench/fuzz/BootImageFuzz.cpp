// libFuzzer target of the boot-image reader: any bytes must be accepted or refused without
// reading outside the file (the input buffer is exactly the file, so AddressSanitizer sees an
// overrun). An accepted image goes out whole and unchanged: its blocks put together are the
// file, none is larger than a block, the start frame carries the length, and the file has the
// magic word, a section load first and jump-and-close eight bytes before its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vr31bench/FirmwareFile.h"

namespace {

std::uint32_t wordAt(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = vr31bench::readBootImage({data, size});
    if (!read.plan) {
        if (read.fault == vr31bench::FirmwareFault::None || read.offset > size) std::abort();
        return 0;
    }
    const auto& plan = *read.plan;
    if (size < 24 || size % 4 != 0 || wordAt(data) != 0x41504954 ||
        wordAt(data + 4) != 0x58535901 || wordAt(data + size - 8) != 0x58535906)
        std::abort();
    if (plan.start.size() != 4 || wordAt(plan.start.data()) != size || plan.fileSize != size)
        std::abort();
    std::size_t at = 0;
    for (const auto& block : plan.blocks) {
        if (block.bytes.empty() || block.bytes.size() > vr31bench::kBootBlockBytes ||
            at + block.bytes.size() != block.fileEnd ||
            std::memcmp(block.bytes.data(), data + at, block.bytes.size()) != 0)
            std::abort();
        at = block.fileEnd;
    }
    if (at != size) std::abort();
    return 0;
}
