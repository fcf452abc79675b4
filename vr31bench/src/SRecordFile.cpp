// The S-record reader: each line is checked whole (characters, digit count, byte count, address
// range, checksum) before it becomes a frame; the order of records is checked across lines.
#include <string_view>

#include "vr31bench/FirmwareFile.h"

namespace vr31bench {
namespace {

// 'S', the type, the byte count and at most 255 counted bytes as pairs of digits.
constexpr std::size_t kMaxLine = 2 + 2 * 256;

// Returns the value of one hex digit in either case. Any other byte, including a non-ASCII one,
// gives -1, and the caller rejects the line on that.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address bytes of each record type; 0 for types that do not exist.
std::size_t addressBytes(char type) {
    // decodeLine reads this count as the number of counted bytes after the byte count that form
    // the address. A result of 0, as for '4' or an unknown character, makes decodeLine report
    // BadType.
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

bool isData(char type) {
    return type == '1' || type == '2' || type == '3';
}

bool isEnd(char type) {
    return type == '7' || type == '8' || type == '9';
}

// The end record that goes with a data record type ('1' with '9', '2' with '8', '3' with '7').
char endFor(char dataType) {
    // Computed by arithmetic: for '2', '0' + 10 - 2 gives '8'. The result has meaning only for the
    // three data types.
    return static_cast<char>('0' + 10 - (dataType - '0'));
}

// frame holds 'S', the type character and then every counted byte in binary. readSRecords stores
// it as a block; address and dataBytes are used only for its checks.
struct Record {
    char type = 0;
    std::uint64_t address = 0;
    std::size_t dataBytes = 0;
    std::vector<std::uint8_t> frame;
};

// Checks one line (without its line end) and decodes it, or names its fault.
FirmwareFault decodeLine(std::span<const std::uint8_t> line, Record& record) {
    // The length test comes first, so an over-long line is refused before its digits are scanned.
    if (line.size() > kMaxLine) return FirmwareFault::LineTooLong;
    if (line.empty() || line[0] != 'S') return FirmwareFault::NotARecord;
    if (line.size() < 2) return FirmwareFault::ShortLine;
    record.type = static_cast<char>(line[1]);
    const std::size_t addrLen = addressBytes(record.type);
    if (addrLen == 0) return FirmwareFault::BadType;
    const auto digits = line.subspan(2);
    // Characters are checked before the digit count, so a line with both faults reports
    // BadCharacter.
    for (std::uint8_t c : digits)
        if (hexValue(c) < 0) return FirmwareFault::BadCharacter;
    if (digits.size() % 2 != 0) return FirmwareFault::OddDigits;
    // Example: 'S1' followed by 10 digits gives 5 bytes: the byte count, two address bytes, one
    // data byte and the checksum.
    const std::size_t bytes = digits.size() / 2;
    // Byte count, address and checksum at the least.
    if (bytes < 1 + addrLen + 1) return FirmwareFault::ShortLine;
    record.frame.assign({'S', line[1]});
    record.frame.reserve(2 + bytes);
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b =
            static_cast<std::uint8_t>(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
        record.frame.push_back(b);
        // The checksum is the last byte, so it is left out of the sum of the count, address and
        // data bytes.
        if (i + 1 < bytes) sum += b;
    }
    const std::uint8_t* counted = record.frame.data() + 2;
    // The count byte must equal the number of bytes after it, which is every decoded byte except
    // itself.
    if (counted[0] != bytes - 1) return FirmwareFault::CountMismatch;
    // Only the low byte of the ones' complement of the sum is compared. A sum of 0x1F3 gives 0x0C.
    if (static_cast<std::uint8_t>(~sum) != counted[bytes - 1]) return FirmwareFault::BadChecksum;
    record.address = 0;
    // The address is read big-endian, one byte at a time.
    for (std::size_t i = 0; i < addrLen; ++i) record.address = record.address << 8 | counted[1 + i];
    // For the 5-byte S1 example above, 5 - 2 - 2 leaves 1 data byte.
    record.dataBytes = bytes - 2 - addrLen;
    if (isData(record.type)) {
        // A data record must end within its type's address space. With 2 address bytes, address
        // 0xFFFF plus 1 data byte gives 0x10000 and passes, while 2 data bytes fail.
        if (record.address + record.dataBytes > (std::uint64_t{1} << (8 * addrLen)))
            return FirmwareFault::AddressOutOfRange;
    } else if (record.type != '0' && record.dataBytes != 0) {
        // Count and end records may carry no data. Only the header '0' may carry data, and its
        // address must be 0.
        return FirmwareFault::UnexpectedData;
    } else if (record.type == '0' && record.address != 0) {
        return FirmwareFault::AddressOutOfRange;
    }
    return FirmwareFault::None;
}

// Sets only the fault and the 1-based line number, and leaves the plan empty.
FirmwareRead refuse(FirmwareFault fault, std::size_t line) {
    FirmwareRead read;
    read.fault = fault;
    read.line = line;
    return read;
}

}  // namespace

FirmwareRead readSRecords(std::span<const std::uint8_t> file) {
    if (file.empty()) return refuse(FirmwareFault::Empty, 0);
    if (file.size() > kMaxFirmwareBytes) return refuse(FirmwareFault::TooLarge, 0);
    DownloadPlan plan;
    plan.fileSize = file.size();
    char dataType = 0;
    std::size_t dataRecords = 0;
    bool ended = false;
    std::size_t lineNo = 0;
    // Lines are split on '\n' by hand. A last line without '\n' still counts, and a trailing '\r'
    // is dropped, so both CR LF and LF files are read.
    for (std::size_t pos = 0; pos < file.size();) {
        ++lineNo;
        std::size_t end = pos;
        while (end < file.size() && file[end] != '\n') ++end;
        // next is the offset just past this line's end, and each block stores it.
        const std::size_t next = end < file.size() ? end + 1 : end;
        auto line = file.subspan(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
        pos = next;
        // After the end record only empty lines may follow. Any text there gives AfterEnd.
        if (ended) {
            if (!line.empty()) return refuse(FirmwareFault::AfterEnd, lineNo);
            continue;
        }
        // Before the end record, an empty line is refused, even one placed between records.
        if (line.empty()) return refuse(FirmwareFault::ShortLine, lineNo);
        Record record;
        if (const auto fault = decodeLine(line, record); fault != FirmwareFault::None)
            return refuse(fault, lineNo);
        if (record.type == '0') {
            // A header is accepted only while no block is stored yet. It must therefore be the
            // first line and cannot repeat.
            if (!plan.blocks.empty()) return refuse(FirmwareFault::BadType, lineNo);
        } else if (isData(record.type)) {
            // Every data record must have the same type as the first data record.
            if (dataType != 0 && record.type != dataType)
                return refuse(FirmwareFault::BadType, lineNo);
            dataType = record.type;
            ++dataRecords;
        } else if (record.type == '5' || record.type == '6') {
            // A count record's address must equal the number of data records read before it.
            if (record.address != dataRecords) return refuse(FirmwareFault::RecordCount, lineNo);
        } else if (isEnd(record.type)) {
            if (dataRecords == 0) return refuse(FirmwareFault::NoData, lineNo);
            // The end record must be the one that endFor pairs with the data type.
            if (record.type != endFor(dataType)) return refuse(FirmwareFault::BadType, lineNo);
            ended = true;
        }
        // Every accepted record becomes a block, header and count records included.
        plan.blocks.push_back({std::move(record.frame), next});
    }
    // A missing end record is reported at the line after the last line read.
    if (!ended) return refuse(FirmwareFault::MissingEnd, lineNo + 1);
    FirmwareRead read;
    read.plan = std::move(plan);
    return read;
}

}  // namespace vr31bench
