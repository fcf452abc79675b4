// libFuzzer target of the S-record reader: any bytes must be accepted or refused without
// reading outside the file (the input buffer is exactly the file, so AddressSanitizer sees an
// overrun). An accepted file must give frames that are S-records again: written out as text
// and read once more they give the same frames, and each frame's checksum holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vr31bench/FirmwareFile.h"

namespace {

std::string asText(const vr31bench::DownloadPlan& plan) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto& block : plan.blocks) {
        text += static_cast<char>(block.bytes[0]);
        text += static_cast<char>(block.bytes[1]);
        for (std::size_t i = 2; i < block.bytes.size(); ++i) {
            text += kDigits[block.bytes[i] >> 4];
            text += kDigits[block.bytes[i] & 15];
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = vr31bench::readSRecords({data, size});
    if (!read.plan) {
        if (read.fault == vr31bench::FirmwareFault::None) std::abort();
        return 0;
    }
    const auto& plan = *read.plan;
    if (read.fault != vr31bench::FirmwareFault::None || plan.blocks.empty() || !plan.start.empty())
        std::abort();
    std::size_t last = 0;
    for (const auto& block : plan.blocks) {
        if (block.bytes.size() < 4 || block.bytes[0] != 'S' || block.fileEnd <= last ||
            block.fileEnd > size)
            std::abort();
        last = block.fileEnd;
        unsigned sum = 0;
        for (std::size_t i = 2; i < block.bytes.size(); ++i) sum += block.bytes[i];
        if ((sum & 0xFF) != 0xFF || block.bytes[2] != block.bytes.size() - 3) std::abort();
    }
    const std::string again = asText(plan);
    const auto reread = vr31bench::readSRecords(
        {reinterpret_cast<const std::uint8_t*>(again.data()), again.size()});
    if (!reread.plan || reread.plan->blocks.size() != plan.blocks.size()) std::abort();
    for (std::size_t i = 0; i < plan.blocks.size(); ++i)
        if (reread.plan->blocks[i].bytes != plan.blocks[i].bytes) std::abort();
    return 0;
}
