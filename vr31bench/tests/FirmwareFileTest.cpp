// The firmware file readers on accepted files and on a table of malformed ones: every fault is
// named with its line (S-records) or byte offset (boot images), and nothing is planned for a
// refused file. Real files for the name rules and the bounded read.
#include <gtest/gtest.h>

#include <fstream>

#include "FirmwareSamples.h"
#include "kova/testsupport/TempRoot.h"
#include "vr31bench/FirmwareFile.h"

namespace {

using namespace vr31bench;
using namespace vr31bench::samples;
namespace fs = std::filesystem;

// The string's bytes are passed as a uint8_t view without a copy, so the text must outlive the
// call. Here it is a parameter, so it does.
FirmwareRead readText(const std::string& text) {
    return readSRecords({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string withLine(std::size_t index, const std::string& replacement, std::size_t records = 3) {
    auto lines = sampleLines(records);
    lines[index] = replacement;
    return joined(lines);
}

TEST(SRecordReaderTest, AcceptedFilesBecomeOneFramePerLine) {
    const auto lines = sampleLines(3);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", joined(lines)},
        {"LF", joined(lines, "\n")},
        {"no final line end", joined(lines).substr(0, joined(lines).size() - 2)},
        {"blank lines after the end", joined(lines) + "\r\n\n"},
    };
    // Every line-end variant must give the same blocks: one per line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readText(c.text);
        ASSERT_TRUE(read.plan) << static_cast<int>(read.fault) << " line " << read.line;
        const auto& plan = *read.plan;
        // S-record plans carry no start words; only boot images do.
        EXPECT_TRUE(plan.start.empty());
        // fileSize counts the whole text, including trailing blank lines.
        EXPECT_EQ(plan.fileSize, c.text.size());
        ASSERT_EQ(plan.blocks.size(), lines.size());
        // The second line, S1 at 0x1000: 'S', '1', count, address, 16 data bytes, checksum.
        const auto& frame = plan.blocks[1].bytes;
        // A frame is binary, not hex text. Its 22 bytes are the two ASCII characters, the count
        // 0x13 (19 = 2 address + 16 data + 1 checksum), the address 0x10 0x00, the data and the
        // checksum.
        ASSERT_EQ(frame.size(), 2u + 1 + 2 + 16 + 1);
        EXPECT_EQ(frame[0], 'S');
        EXPECT_EQ(frame[1], '1');
        EXPECT_EQ(frame[2], 0x13);
        EXPECT_EQ(frame[3], 0x10);
        EXPECT_EQ(frame[4], 0x00);
        EXPECT_EQ(Bytes(frame.begin() + 5, frame.end() - 1), sampleData(0));
        // A block's fileEnd includes its line end. The "blank lines after the end" case (the only
        // name starting with 'b') leaves its extra "\r\n\n", 3 bytes, outside every block.
        EXPECT_EQ(plan.blocks.back().fileEnd, c.text.size() - (c.name[0] == 'b' ? 3 : 0));
        // fileEnd must grow strictly from block to block.
        for (std::size_t i = 1; i < plan.blocks.size(); ++i)
            EXPECT_GT(plan.blocks[i].fileEnd, plan.blocks[i - 1].fileEnd);
    }
}

// Indexes from 2 on are lowered. Adding 32 maps 'A'–'F' to 'a'–'f', and neither the 'S' nor the
// type digit falls in that range.
TEST(SRecordReaderTest, LowerCaseDigitsAndEveryAddressSize) {
    std::string lower = joined(sampleLines(2));
    for (std::size_t i = 2; i < lower.size(); ++i)
        if (lower[i] >= 'A' && lower[i] <= 'F') lower[i] = static_cast<char>(lower[i] + 32);
    EXPECT_TRUE(readText(lower).plan);
    // An S2 record at 0xFFFFF0 with 16 bytes ends exactly at the top of the 24-bit space. Its end
    // record is S8, which matches the 3-byte address size.
    const std::string s2 =
        joined({srecord('2', 0xFFFFF0, sampleData(0), 3), srecord('8', 0, {}, 3)});
    EXPECT_TRUE(readText(s2).plan);
    // The last 16 bytes of the 32-bit space are still inside it.
    const std::string s3 =
        joined({srecord('3', 0xFFFFFFF0, sampleData(0), 4), srecord('7', 0, {}, 4)});
    EXPECT_TRUE(readText(s3).plan);
}

TEST(SRecordReaderTest, MalformedFilesAreRefusedAtTheirLine) {
    const std::string data1 = srecord('1', 0x1000, sampleData(0));
    std::string badChecksum = data1;
    // The last checksum digit is flipped between '0' and '1', so it always differs from the
    // correct digit.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string badHex = data1;
    // Index 10 falls among the data digits. 'S', the type, the count and a 2-byte address take
    // indexes 0 to 7.
    badHex[10] = 'G';
    std::string withCr = data1;
    withCr[12] = '\r';
    std::string withNul = data1;
    withNul[8] = '\0';
    // With 3 records there are n = 6 lines. The end record is line n and the count record is line
    // n - 1.
    const std::size_t n = sampleLines(3).size();  // header, 3 data, count, end
    const auto withoutLast = [] {
        auto lines = sampleLines(3);
        lines.pop_back();
        return joined(lines);
    };
    // Worked cases. An S1 record at 0xFFF8 with 16 bytes would pass 0xFFFF. 300 data bytes cannot
    // fit a one-byte count. A count record claiming 7 is wrong for 3 data records and is faulted
    // at its own line, n - 1. A file with no data records is faulted at its last line.
    struct Case {
        const char* name;
        std::string text;
        FirmwareFault fault;
        // Lines are 1-based, and 0 is used for the empty file, which has no line.
        std::size_t line;
    } cases[] = {
        {"empty file", "", FirmwareFault::Empty, 0},
        {"bad hex character", withLine(2, badHex), FirmwareFault::BadCharacter, 3},
        {"carriage return inside a line", withLine(2, withCr), FirmwareFault::BadCharacter, 3},
        {"NUL inside a line", withLine(1, withNul), FirmwareFault::BadCharacter, 2},
        {"bad checksum", withLine(3, badChecksum), FirmwareFault::BadChecksum, 4},
        {"odd digit count", withLine(2, data1.substr(0, data1.size() - 1)),
         FirmwareFault::OddDigits, 3},
        {"short line", withLine(2, "S1"), FirmwareFault::ShortLine, 3},
        {"line too short for its address", withLine(2, rawSRecord('1', {0x02, 0x10})),
         FirmwareFault::ShortLine, 3},
        {"blank line before the end", withLine(2, ""), FirmwareFault::ShortLine, 3},
        {"bad type", withLine(2, rawSRecord('4', {0x03, 0x10, 0x00})), FirmwareFault::BadType, 3},
        {"type that is no digit", withLine(2, "SX0310000000"), FirmwareFault::BadType, 3},
        {"not a record", withLine(2, "X1031000EC"), FirmwareFault::NotARecord, 3},
        {"count bigger than the line", withLine(2, rawSRecord('1', {0x09, 0x10, 0x00, 0xAA})),
         FirmwareFault::CountMismatch, 3},
        {"address out of range", withLine(2, srecord('1', 0xFFF8, sampleData(0))),
         FirmwareFault::AddressOutOfRange, 3},
        {"header with an address", withLine(0, srecord('0', 1, {'A'})),
         FirmwareFault::AddressOutOfRange, 1},
        {"line too long", withLine(2, srecord('3', 0, Bytes(300, 0xAA), 4)),
         FirmwareFault::LineTooLong, 3},
        {"data in the end record", withLine(n - 1, srecord('9', 0x1000, {1})),
         FirmwareFault::UnexpectedData, n},
        {"record count wrong", withLine(n - 2, srecord('5', 7, {})), FirmwareFault::RecordCount,
         n - 1},
        {"end record of another size", withLine(n - 1, srecord('8', 0, {}, 3)),
         FirmwareFault::BadType, n},
        {"header after data", withLine(2, srecord('0', 0, {})), FirmwareFault::BadType, 3},
        {"data of two address sizes", withLine(2, srecord('2', 0x2000, {1}, 3)),
         FirmwareFault::BadType, 3},
        {"file without end record", withoutLast(), FirmwareFault::MissingEnd, n},
        {"record after the end", joined(sampleLines(3)) + data1 + "\r\n", FirmwareFault::AfterEnd,
         n + 1},
        {"no data records", joined({srecord('0', 0, {}), srecord('9', 0, {})}),
         FirmwareFault::NoData, 2},
    };
    // A refused file gives no plan at all, only the fault and its line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readText(c.text);
        EXPECT_FALSE(read.plan);
        EXPECT_EQ(read.fault, c.fault) << static_cast<int>(read.fault);
        EXPECT_EQ(read.line, c.line);
    }
}

// The boot image is sent byte for byte, including its command words, split into blocks of at most
// kBootBlockBytes.
TEST(BootImageReaderTest, AnAcceptedImageGoesOutWholeInBlocks) {
    const Bytes image = bootImage(1200);
    const auto read = readBootImage(image);
    ASSERT_TRUE(read.plan) << static_cast<int>(read.fault);
    const auto& plan = *read.plan;
    // The only start word is the file size. For bootImage(1200) that is 16 bytes of header words,
    // plus 1200 data bytes (already a multiple of 4), plus 8 bytes of closing words: 1224.
    EXPECT_EQ(plan.start, words({static_cast<std::uint32_t>(image.size())}));
    ASSERT_EQ(plan.blocks.size(), 3u);
    Bytes sent;
    for (const auto& b : plan.blocks) {
        EXPECT_LE(b.bytes.size(), kBootBlockBytes);
        sent.insert(sent.end(), b.bytes.begin(), b.bytes.end());
    }
    EXPECT_EQ(sent, image);
    EXPECT_EQ(plan.blocks.back().fileEnd, image.size());

    // Every command the walk knows, between the first load and the final jump.
    Bytes all = words({0x41504954, 0x58535901, 0x11800000, 5,          1,          2,
                       0x58535903, 0x58535902, 0x12345678, 0xFFFFFF00, 0x58535904, 0x5853590A,
                       0x80001000, 64,         0,          0xDEADBEEF, 0x5853590D, (2u << 16) | 3,
                       7,          8,          0x58535907, 1,          0x01C14000, 0x1234,
                       0,          0x58535905, 0x80000000, 0x58535906, 0x80000000});
    // Only acceptance is checked here. The first load carries 5 bytes in two data words, so the
    // walk must round a section length up to whole words.
    EXPECT_TRUE(readBootImage(all).plan);
}

TEST(BootImageReaderTest, MalformedImagesAreRefusedAtTheirOffset) {
    // The good image is eight words (32 bytes): magic, load command, address, size, two data
    // words, and the jump-and-close with its address.
    const Bytes good = bootImage(8);  // magic, load (3 words + 2 data words), jump-and-close
    // Overwrites one word, chosen by word index, in little-endian order.
    auto changed = [&](std::size_t word, std::uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[4 * word + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    Bytes unaligned = good;
    unaligned.push_back(0);
    // Reported at byte 16, where the first jump-and-close sits.
    const Bytes twoCloses = words({0x41504954, 0x58535901, 0, 0, 0x58535906, 0, 0x58535906, 0});
    // The final jump word sits inside the section's data: the walk never meets a real one.
    const Bytes neverClosed = words({0x41504954, 0x58535901, 0, 12, 0, 0x58535906, 0});
    const Bytes unknown = words({0x41504954, 0x58535901, 0, 0, 0x585359EE, 0x58535906, 0});
    // Beside the command, the accepted image above has (2 << 16) | 3 followed by two words. Here
    // the high half, 0x00FF, asks for far more words than remain.
    const Bytes manyArgs =
        words({0x41504954, 0x58535901, 0, 0, 0x5853590D, 0x00FF0001, 0x58535906, 0});
    // Replacing the jump-and-close word, good.size() / 4 - 2, faults at byte 24. A size of 4096 or
    // 0xFFFFFFF0 is faulted at the load command, byte 4.
    struct Case {
        const char* name;
        Bytes image;
        FirmwareFault fault;
        std::size_t offset;
    } cases[] = {
        {"empty file", {}, FirmwareFault::Empty, 0},
        {"length not whole words", unaligned, FirmwareFault::NotWordAligned, unaligned.size()},
        {"too short", words({0x41504954, 0x58535901}), FirmwareFault::BadMagic, 0},
        {"wrong magic word", changed(0, 0x41504955), FirmwareFault::BadMagic, 0},
        {"first command not a section load", changed(1, 0x58535903), FirmwareFault::BadMagic, 0},
        {"no final jump word", changed(good.size() / 4 - 2, 0x58535905), FirmwareFault::BadMagic,
         good.size() - 8},
        {"section longer than the file", changed(3, 4096), FirmwareFault::Truncated, 4},
        {"section beyond the address space", changed(3, 0xFFFFFFF0),
         FirmwareFault::AddressOutOfRange, 4},
        {"unknown command", unknown, FirmwareFault::UnknownCommand, 16},
        {"arguments past the end", manyArgs, FirmwareFault::Truncated, 16},
        {"commands after the final jump", twoCloses, FirmwareFault::AfterEnd, 16},
        {"final jump word inside data", neverClosed, FirmwareFault::MissingEnd, neverClosed.size()},
    };
    // Each image must give no plan, plus the expected fault and byte offset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readBootImage(c.image);
        EXPECT_FALSE(read.plan);
        EXPECT_EQ(read.fault, c.fault) << static_cast<int>(read.fault);
        EXPECT_EQ(read.offset, c.offset);
    }
}

// Writes a test file under the test's root in binary, so the text's bytes land unchanged.
class FirmwareFileTest : public kova::testsupport::RootedTest {
  protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path file = root() / name;
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// Kind 1 is ".s" and kind 2 is ".ais", in any letter case and after any folder part. Other
// endings, and the bare name ".s", give 0.
TEST_F(FirmwareFileTest, KindByNameInLowerCaseAndBoundedReads) {
    EXPECT_EQ(downloadKindOf("MAIN.S"), 1);
    EXPECT_EQ(downloadKindOf("/x/boot.AiS"), 2);
    EXPECT_EQ(downloadKindOf("main.s19"), 0);
    EXPECT_EQ(downloadKindOf("main.bin"), 0);
    EXPECT_EQ(downloadKindOf(".s"), 0);

    const fs::path main = write("MAIN.S", joined(sampleLines(2)));
    EXPECT_TRUE(readFirmwareFile(main, downloadKindOf(main)).plan);
    // A missing file and a folder are both Unreadable. An existing empty file is Empty instead.
    EXPECT_EQ(readFirmwareFile(root() / "missing.s", 1).fault, FirmwareFault::Unreadable);
    fs::create_directory(root() / "folder.s");
    EXPECT_EQ(readFirmwareFile(root() / "folder.s", 1).fault, FirmwareFault::Unreadable);
    EXPECT_EQ(readFirmwareFile(write("empty.ais", ""), 2).fault, FirmwareFault::Empty);
    // A sparse file one byte over the bound is refused without being read.
    const fs::path big = write("big.ais", "");
    fs::resize_file(big, kMaxFirmwareBytes + 1);
    EXPECT_EQ(readFirmwareFile(big, 2).fault, FirmwareFault::TooLarge);
}

}  // namespace
