// Firmware download and log upload for vr31-cli.
#include "Transfers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "kova/arguments.h"

namespace vr31cli {

namespace {

// The rate for the transfer itself; kSlow is the rate the link is reopened at afterwards.
constexpr unsigned long kFast = 115200;
constexpr unsigned long kSlow = 19200;
// Size of each data block of a boot image; the last block may be shorter.
constexpr std::size_t kBlock = 512;
// The iLinkKind value a download requires.
constexpr int kSerialLink = 1;
// The boot image's words (32 bits, low byte first): the magic number and the first command at
// its start, the closing command eight bytes before its end.
constexpr std::uint32_t kBootMagic = 0x41504954;
constexpr std::uint32_t kBootFirstCommand = 0x58535901;
constexpr std::uint32_t kBootClosingCommand = 0x58535906;
// Two start words plus the closing word at size - 8 need 16 bytes. At exactly 16 bytes the closing
// word covers bytes 8-11 and does not overlap the start words.
constexpr std::size_t kShortestBootImage = 16;

using Bytes = std::vector<unsigned char>;

// Both conditions are needed: the transport result must be 0 and the module's status must be 's'.
bool executed(int result, const tReturnData& ret) {
    return result == 0 && ret.cStatus == 's';
}

// The name is taken by copy and lowercased, so "A.S" matches too.
bool endsWithS(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() >= 2 && name.compare(name.size() - 2, 2, ".s") == 0;
}

// -1 marks any character that is not a hexadecimal digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One S-record line as the module takes it: 'S', the type, then a byte per hexadecimal pair.
bool sRecord(const std::string& line, Bytes& data) {
    // Example: "S10A1B" gives {'S', '1', 0x0A, 0x1B}. The type character is kept as text. Count
    // and checksum bytes pass through as data without being checked.
    if (line.size() < 2 || line[0] != 'S') return false;
    data = {'S', static_cast<unsigned char>(line[1])};
    std::string rest = line.substr(2);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
    if (rest.size() % 2) return false;
    for (std::size_t i = 0; i < rest.size(); i += 2) {
        const int hi = hexDigit(rest[i]), lo = hexDigit(rest[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

// Little-endian: the byte at `at + 3` ends up highest, so bytes 01 59 53 58 give 0x58535901. Needs
// at + 4 <= size.
std::uint32_t wordAt(const std::string& content, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 4; i-- > 0;)
        word = word << 8 | static_cast<unsigned char>(content[at + i]);
    return word;
}

bool isBootImage(const std::string& content) {
    // The size check comes first, so all three wordAt reads stay inside content.
    return content.size() >= kShortestBootImage && wordAt(content, 0) == kBootMagic &&
           wordAt(content, 4) == kBootFirstCommand &&
           wordAt(content, content.size() - 8) == kBootClosingCommand;
}

// The reason goes to standard error. The report carries command "download", result 1 and no
// counts.
Report refused(const char* why) {
    std::fprintf(stderr, "vr31-cli: download refused: %s\n", why);
    Report report;
    report.command = "download";
    report.ret.iResult = 1;
    return report;
}

}  // namespace

Report refuseUsbDownload() {
    return refused(
        "firmware downloads run on a serial link only; on USB the module would be left in its "
        "boot loader");
}

// A COM choice uses its port with the given rate, or its own baud when the rate is 0. USB ignores
// the rate. FromSettings calls iOpenComm with no argument when no rate is given.
int LinkChoice::open(OVR31Dev& dev, unsigned long rate) const {
    switch (kind) {
        case Com:
            return dev.iOpenSerial(port, rate ? rate : baud);
        case Usb:
            return dev.iOpneComm(2);
        default:
            return rate ? dev.iOpenComm(0, rate) : dev.iOpenComm();
    }
}

Report download(OVR31Dev& dev, const LinkChoice& link, const std::string& file) {
    // The restart into the boot loader is the first thing sent: every check comes before it.
    if (dev.iLinkKind() != kSerialLink) return refuseUsbDownload();
    Report report;
    report.command = "download";
    std::string content, problem;
    // Nothing has been sent yet; a read error is reported as uiFileError instead of a module
    // result.
    if (!kova::args::readFile(file, &content, &problem)) {
        report.ret.iResult = 1;
        report.counts.emplace_back("uiFileError", 1);
        return report;
    }
    // A ".s" name alone selects S-records, without any check of the content.
    if (!endsWithS(file) && !isBootImage(content))
        return refused("the file is neither S-records (.s) nor a boot image");
    long long blocks = 0;
    // Each call overwrites report.ret, so the report always holds the latest command's result.
    const auto send = [&](unsigned char mode, const Bytes& data) {
        const int r =
            dev.iCommand_d(mode, data.data(), static_cast<unsigned>(data.size()), &report.ret);
        return executed(r, report.ret);
    };
    // If the restart or the reopen at 115200 fails, no data is sent, but the link is still
    // reopened at 19200 below.
    bool ok = executed(dev.iCommand_R(&report.ret), report.ret) && link.open(dev, kFast) == 0;
    if (ok && endsWithS(file)) {
        // Mode 0 starts the download, 1 carries each block and 2 ends it.
        ok = send(0, {});
        std::istringstream lines(content);
        // The first line shorter than 5 characters, such as an empty last line, ends the file.
        // ++blocks also runs after a record that failed, so uiBlocks counts records attempted.
        for (std::string line; ok && std::getline(lines, line) && line.size() >= 5; ++blocks) {
            Bytes data;
            ok = sRecord(line, data) && send(1, data);
        }
    } else if (ok) {
        // The length goes low byte first: 70000 (0x11170) is sent as 70 11 01 00.
        const auto size = static_cast<unsigned>(content.size());
        ok = send(0,
                  {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)});
        // Example: 1300 bytes are sent as 512, 512 and 276.
        for (std::size_t at = 0; ok && at < content.size(); at += kBlock, ++blocks) {
            const auto end =
                content.begin() + static_cast<long>(std::min(content.size(), at + kBlock));
            ok = send(1, Bytes(content.begin() + static_cast<long>(at), end));
        }
    }
    if (ok) ok = send(2, {});
    if (ok && report.ret.iResult == 0 && report.ret.cStatus != 's') report.ret.iResult = 1;
    // A failure that came with transport result 0, such as a status other than 's', still ends as
    // result 1.
    if (!ok && report.ret.iResult == 0) report.ret.iResult = 1;
    // Saved and restored around the reopen, so the report carries the last download command's
    // result.
    const tReturnData last = report.ret;
    link.open(dev, kSlow);
    report.ret = last;
    report.counts.emplace_back("uiBlocks", blocks);
    return report;
}

Report uploadLogs(OVR31Dev& dev, const LinkChoice& link, const std::string& file) {
    Report report;
    report.command = "logs";
    // The file is opened and truncated before the module is contacted; if it cannot be opened,
    // nothing is sent.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        report.ret.iResult = 1;
        report.counts.emplace_back("uiFileError", 1);
        return report;
    }
    // Only serial links switch rates: '1' before the upload at 115200, '0' after it at 19200. USB
    // reads the log at its one speed.
    const bool serial = link.kind != LinkChoice::Usb;
    if (serial &&
        !(executed(dev.iCommand_s('1', &report.ret), report.ret) && link.open(dev, kFast) == 0)) {
        if (report.ret.iResult == 0) report.ret.iResult = 1;
        return report;
    }
    long long records = 0;
    for (unsigned record = 0;; ++record) {
        // Records are numbered from 0. A transport failure or status 'e' ends the upload without
        // writing that record.
        if (dev.iCommand_l(record, &report.ret) != 0 || report.ret.cStatus == 'e') break;
        const unsigned char* d = report.ret.ucData;
        // A record shorter than 4 bytes never counts as the end marker and is written. The FF FF
        // FF FF record itself is not written.
        if (report.ret.uiDataLen >= 4 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF &&
            d[3] == 0xFF)
            break;
        std::string line;
        char two[3];
        for (unsigned i = 0; i < report.ret.uiDataLen; ++i) {
            std::snprintf(two, sizeof two, "%02X", d[i]);
            line += two;
        }
        // One CRLF-ended line per record; an empty record gives an empty line.
        out << line << "\r\n";
        ++records;
    }
    const tReturnData last = report.ret;
    if (serial) {
        // A separate result record, so the switch back cannot overwrite the last read's result in
        // the report; its own result is ignored.
        tReturnData back{};
        dev.iCommand_s('0', &back);
        link.open(dev, kSlow);
    }
    report.ret = last;
    report.counts.emplace_back("uiRecords", records);
    return report;
}

}  // namespace vr31cli
