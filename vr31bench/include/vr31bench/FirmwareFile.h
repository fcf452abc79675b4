// Firmware files chosen by the user (Motorola S-records, boot images) are outside input: the
// readers check every length, address, character and checksum, never read past the end, and
// turn an accepted file into the frames the download sends. A refused file names its fault and
// where it is, so that the tool can say so before anything reaches the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vr31bench {

// What is wrong with a firmware file. The values index the page's fault texts.
enum class FirmwareFault {
    None = 0,
    Unreadable,
    Empty,
    TooLarge,
    NotARecord,         // a line that does not begin with 'S'
    BadType,            // unknown record type, or one where it does not belong
    BadCharacter,       // not a hexadecimal digit
    OddDigits,          // a half byte at the end of the line
    ShortLine,          // too short for its byte count, address and checksum
    LineTooLong,        // longer than the largest byte count allows
    CountMismatch,      // the byte count disagrees with the digits on the line
    BadChecksum,        // S-record checksum wrong
    AddressOutOfRange,  // data beyond the record type's address space
    UnexpectedData,     // data in a record that carries none
    RecordCount,        // an S5/S6 count that disagrees with the data records before it
    MissingEnd,         // no S7/S8/S9, or a boot image without its final jump
    AfterEnd,           // records after the end record
    NoData,             // nothing to program
    NotWordAligned,     // boot image length not a multiple of 4
    BadMagic,           // boot image without its magic word, first load or final jump word
    Truncated,          // a boot command runs past the end of the file
    UnknownCommand,     // a boot command this tool does not know
};
inline constexpr int kFirmwareFaultCount = static_cast<int>(FirmwareFault::UnknownCommand) + 1;

// One frame of a download and the file position reached when it has been sent.
struct DownloadBlock {
    std::vector<std::uint8_t> bytes;
    std::size_t fileEnd = 0;
};

// What a download sends: the data of the start frame, then the blocks in order.
struct DownloadPlan {
    std::vector<std::uint8_t> start;
    std::vector<DownloadBlock> blocks;
    std::size_t fileSize = 0;
};

struct FirmwareRead {
    std::optional<DownloadPlan> plan;  // set when the file was accepted
    FirmwareFault fault = FirmwareFault::None;
    std::size_t line = 0;    // S-records: 1-based line of the fault (0: the whole file)
    std::size_t offset = 0;  // boot images: byte offset of the fault
};

// The largest file the tool reads; the module's program memory is far smaller.
inline constexpr std::size_t kMaxFirmwareBytes = 16 * 1024 * 1024;
// Boot images go out in blocks of this many bytes.
inline constexpr std::size_t kBootBlockBytes = 512;

// S-record lines end in LF or CR LF; every line up to the end record is one frame: 'S', the
// type character and the bytes its hexadecimal pairs stand for.
FirmwareRead readSRecords(std::span<const std::uint8_t> file);
// A boot image: little-endian words, the magic word, a section load first, commands whose
// lengths stay inside the file, and the final jump-and-close ending it exactly. Sent whole, in
// blocks of kBootBlockBytes, after a start frame that carries its length.
FirmwareRead readBootImage(std::span<const std::uint8_t> file);

// 1 for a name ending in ".s", 2 for ".ais" (compared in lower case), 0 otherwise.
int downloadKindOf(const std::filesystem::path& file);
// Reads the file (at most kMaxFirmwareBytes) and the reader of its kind.
FirmwareRead readFirmwareFile(const std::filesystem::path& file, int kind);

}  // namespace vr31bench
