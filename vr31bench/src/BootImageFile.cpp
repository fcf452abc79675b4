// The boot-image reader. An image is a script of 32-bit little-endian words: the magic word,
// then commands, each an opcode and its arguments. The walk knows the length of every command it
// accepts, so no command can reach past the end; the image must close with jump-and-close.
#include <algorithm>

#include "vr31bench/FirmwareFile.h"

namespace vr31bench {
namespace {

// Opcodes are compared as whole words read by Words::at, so each constant is the little-endian
// value of four file bytes.
constexpr std::uint32_t kMagic = 0x41504954;
constexpr std::uint32_t kSectionLoad = 0x58535901;
constexpr std::uint32_t kRequestCrc = 0x58535902;
constexpr std::uint32_t kEnableCrc = 0x58535903;
constexpr std::uint32_t kDisableCrc = 0x58535904;
constexpr std::uint32_t kJump = 0x58535905;
constexpr std::uint32_t kJumpClose = 0x58535906;
constexpr std::uint32_t kSet = 0x58535907;
constexpr std::uint32_t kSectionFill = 0x5853590A;
constexpr std::uint32_t kFunctionExecute = 0x5853590D;

// Magic, section load with address and size, and jump-and-close with its address.
constexpr std::size_t kMinImage = 6 * 4;

// Reads the file as little-endian 32-bit words. It holds only a view, so the file's bytes must
// outlive it.
class Words {
  public:
    explicit Words(std::span<const std::uint8_t> file) : file_(file) {}
    std::size_t size() const { return file_.size(); }
    // The word at `offset`; the caller has checked offset + 4 <= size().
    std::uint32_t at(std::size_t offset) const {
        // For example, bytes 01 02 03 04 at offset give 0x04030201.
        return static_cast<std::uint32_t>(file_[offset]) |
               static_cast<std::uint32_t>(file_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(file_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(file_[offset + 3]) << 24;
    }
    bool has(std::size_t offset, std::size_t bytes) const {
        // Written as two comparisons so that offset + bytes cannot wrap; a huge argument length
        // fails instead of passing.
        return offset <= file_.size() && bytes <= file_.size() - offset;
    }

  private:
    std::span<const std::uint8_t> file_;
};

FirmwareRead refuse(FirmwareFault fault, std::size_t offset) {
    FirmwareRead read;
    read.fault = fault;
    read.offset = offset;
    return read;
}

// A region of `size` bytes at `address` inside the 32-bit address space.
bool inAddressSpace(std::uint32_t address, std::uint32_t size) {
    // The sum is widened to 64 bits. For example, address 0xFFFFFFF0 with size 0x20 sums past 2^32
    // and fails, where a 32-bit sum would wrap and pass. Address 0 with size 0xFFFFFFFF passes.
    return std::uint64_t{address} + size <= (std::uint64_t{1} << 32);
}

}  // namespace

FirmwareRead readBootImage(std::span<const std::uint8_t> file) {
    if (file.empty()) return refuse(FirmwareFault::Empty, 0);
    if (file.size() > kMaxFirmwareBytes) return refuse(FirmwareFault::TooLarge, 0);
    if (file.size() % 4 != 0) return refuse(FirmwareFault::NotWordAligned, file.size());
    const Words w(file);
    // The size check comes first so that the reads of words 0 and 1 stay inside the file. The
    // first command must be a section load.
    if (file.size() < kMinImage || w.at(0) != kMagic || w.at(4) != kSectionLoad)
        return refuse(FirmwareFault::BadMagic, 0);
    // The close has one argument word, so its opcode must sit 8 bytes before the end. With the
    // 24-byte minimum, this read is in range.
    if (w.at(file.size() - 8) != kJumpClose)
        return refuse(FirmwareFault::BadMagic, file.size() - 8);
    // The walk starts at the first command, just after the magic word. pos stays a multiple of 4,
    // because every argument length is one.
    std::size_t pos = 4;
    bool closed = false;
    while (pos < file.size()) {
        const std::size_t command = pos;
        const std::uint32_t op = w.at(pos);
        pos += 4;
        std::size_t args = 0;  // argument bytes after the opcode
        switch (op) {
            case kSectionLoad: {
                if (!w.has(pos, 8)) return refuse(FirmwareFault::Truncated, command);
                const std::uint32_t address = w.at(pos), size = w.at(pos + 4);
                if (!inAddressSpace(address, size))
                    return refuse(FirmwareFault::AddressOutOfRange, command);
                // Section data is padded to whole words. For example, size 5 gives 8 + 8 = 16
                // argument bytes.
                args = 8 + ((std::size_t{size} + 3) & ~std::size_t{3});
                break;
            }
            case kSectionFill: {
                // A fill has four argument words; the first two are checked as address and size.
                if (!w.has(pos, 16)) return refuse(FirmwareFault::Truncated, command);
                if (!inAddressSpace(w.at(pos), w.at(pos + 4)))
                    return refuse(FirmwareFault::AddressOutOfRange, command);
                args = 16;
                break;
            }
            case kRequestCrc:
                args = 8;
                break;
            case kEnableCrc:
            case kDisableCrc:
                break;
            case kJump:
                args = 4;
                break;
            case kSet:
                args = 16;
                break;
            case kFunctionExecute:
                if (!w.has(pos, 4)) return refuse(FirmwareFault::Truncated, command);
                // For example, a first argument word of 0x00020000 gives 4 + 2 * 4 = 12 argument
                // bytes.
                args = 4 + 4 * std::size_t{w.at(pos) >> 16};  // argument count in the high half
                break;
            case kJumpClose:
                // The close must be the very last command and an earlier one is refused, so closed
                // is only set at the end of the walk.
                if (pos + 4 != file.size()) return refuse(FirmwareFault::AfterEnd, command);
                args = 4;
                closed = true;
                break;
            default:
                return refuse(FirmwareFault::UnknownCommand, command);
        }
        // Every command, whatever its length, is refused if its arguments run past the end of the
        // file.
        if (!w.has(pos, args)) return refuse(FirmwareFault::Truncated, command);
        pos += args;
    }
    // Reached when the walk lands exactly on the end without meeting the close, for example when
    // the closing words were taken as another command's arguments.
    if (!closed) return refuse(FirmwareFault::MissingEnd, file.size());
    DownloadPlan plan;
    plan.fileSize = file.size();
    const auto length = static_cast<std::uint32_t>(file.size());
    // The start packet is the file's byte length, least significant byte first.
    plan.start = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    // The file is cut into kBootBlockBytes pieces, the last one possibly shorter. Each piece
    // carries the file offset where it ends, which the transfer reports as progress.
    for (std::size_t at = 0; at < file.size(); at += kBootBlockBytes) {
        const std::size_t n = std::min(kBootBlockBytes, file.size() - at);
        const auto block = file.subspan(at, n);
        plan.blocks.push_back({{block.begin(), block.end()}, at + n});
    }
    FirmwareRead read;
    read.plan = std::move(plan);
    return read;
}

}  // namespace vr31bench
