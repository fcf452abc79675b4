// Checking S-records as the boot loader receives them, and keeping what they program.
#include "kova/sim/vr31/SRecordLoader.h"

namespace kova::sim::vr31 {

// Takes 'S', a type character and then binary count, address, data and checksum bytes. It returns
// 0 if the record is accepted and kBadRecord otherwise. Once a type 7–9 record has ended the load,
// every later block is refused.
std::uint8_t SRecordLoader::take(std::span<const std::uint8_t> block) {
    if (block.size() < 3 || block[0] != 'S' || ended_) return kBadRecord;
    int addressLength = 0;
    switch (block[1]) {
        case '0':
        case '1':
        case '5':
        case '9':
            addressLength = 2;
            break;
        case '2':
        case '6':
        case '8':
            addressLength = 3;
            break;
        case '3':
        case '7':
            addressLength = 4;
            break;
        default:
            return kBadRecord;
    }
    const auto record = block.subspan(2);  // count, address, data, checksum
    // The count must equal the number of bytes after it and must cover at least the address and
    // the checksum.
    if (record[0] + 1u != record.size() || record[0] < addressLength + 1) return kBadRecord;
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0xFF) return kBadRecord;  // the checksum is the ones' complement of the rest
    std::uint32_t address = 0;
    for (int i = 0; i < addressLength; ++i) address = address << 8 | record[1 + i];
    const auto data = record.subspan(1 + addressLength, record.size() - 2 - addressLength);
    // Only types 1–3 carry program data; types 0, 5 and 6 are checked and then dropped.
    if (block[1] >= '1' && block[1] <= '3') store(address, data);
    if (block[1] >= '7') ended_ = true;
    return 0;
}

// Data that starts exactly where an existing block ends is appended to that block. Otherwise a
// block keyed by its address is created or replaced. Overlapping blocks are not merged.
void SRecordLoader::store(std::uint32_t address, std::span<const std::uint8_t> data) {
    auto before = memory_.upper_bound(address);
    if (before != memory_.begin()) {
        --before;
        if (before->first + before->second.size() == address) {
            before->second.insert(before->second.end(), data.begin(), data.end());
            return;
        }
    }
    memory_[address].assign(data.begin(), data.end());
}

}  // namespace kova::sim::vr31
