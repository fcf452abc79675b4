// Parsing the log files line by line without regular expressions: ten minutes of load are
// millions of lines.
#include "LogCheck.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace kova::reliability::annalist {

namespace stdfs = std::filesystem;

namespace {

// True when n digits start at `at`; false as well when that range runs past the end of the string.
bool digitsAt(const std::string& s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "YYYY-MM-DD  hh:mm:ss  device  INFO     id=device:seq xxx...": the device and seq of a whole
// record line, or false.
bool parseLine(const std::string& line, std::string* device, std::uint64_t* seq) {
    // Checks the fixed 22-character prefix: a 4-2-2 date with dashes, two blanks, a time with
    // colons, two blanks.
    if (line.size() < 22 || !digitsAt(line, 0, 4) || line[4] != '-' || !digitsAt(line, 5, 2) ||
        line[7] != '-' || !digitsAt(line, 8, 2) || line.compare(10, 2, "  ") != 0 ||
        !digitsAt(line, 12, 2) || line[14] != ':' || !digitsAt(line, 15, 2) || line[17] != ':' ||
        !digitsAt(line, 18, 2) || line.compare(20, 2, "  ") != 0)
        return false;
    // The device name runs from position 22 up to the next pair of blanks.
    const std::size_t deviceEnd = line.find("  ", 22);
    if (deviceEnd == std::string::npos) return false;
    *device = line.substr(22, deviceEnd - 22);
    const std::string level = "  INFO     ";
    if (line.compare(deviceEnd, level.size(), level) != 0) return false;
    const std::size_t text = deviceEnd + level.size();
    const std::string prefix = "id=" + *device + ":";
    if (line.compare(text, prefix.size(), prefix) != 0) return false;
    const std::size_t digits = text + prefix.size();
    std::size_t end = digits;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    // At most 18 digits are accepted, which stays below 2^64, so stoull cannot overflow.
    if (end == digits || end - digits > 18) return false;
    *seq = std::stoull(line.substr(digits, end - digits));
    // The rest of the line must equal recordText for this device and seq, so missing or altered
    // padding makes the line malformed.
    return line.compare(text, std::string::npos, recordText(*device, *seq)) == 0;
}

}  // namespace

// Accepts only names made of the stem, 10 date characters, '_', three digits and the extension, so
// the length is the stem's plus 14 plus the extension's. A folder that cannot be read sets `ec`
// and yields an empty list. Sorting by path puts each date's files together, in number order.
std::vector<LogFile> filesOfLog(const stdfs::path& folder, const std::string& stem,
                                const std::string& extension) {
    std::vector<LogFile> files;
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // stem + YYYY-MM-DD + _NNN + extension
        if (name.size() != stem.size() + 14 + extension.size() || name.rfind(stem, 0) != 0 ||
            !name.ends_with(extension) || name[stem.size() + 10] != '_' ||
            !digitsAt(name, stem.size() + 11, 3))
            continue;
        LogFile f;
        f.path = entry.path();
        f.date = name.substr(stem.size(), 10);
        f.number = std::stoi(name.substr(stem.size() + 11, 3));
        f.bytes = entry.file_size(ec);
        files.push_back(f);
    }
    std::sort(files.begin(), files.end(),
              [](const LogFile& a, const LogFile& b) { return a.path < b.path; });
    return files;
}

// Splits each file on CRLF. A final piece without CRLF still counts as a line, but always as
// malformed, since it may be a record cut off mid-write.
LogContents readLog(const std::vector<LogFile>& files) {
    LogContents log;
    std::string device;
    std::uint64_t seq = 0;
    for (const auto& file : files) {
        std::ifstream in(file.path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            const bool whole = end != std::string::npos;
            if (!whole) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = whole ? end + 2 : end;
            ++log.lines;
            if (whole && parseLine(line, &device, &seq)) {
                auto& copies = log.copies[device];
                // Each device's vector is indexed by seq and grows on demand; seq 9 for a new
                // device makes 10 slots. Counts stop at 255 so they fit a byte.
                if (copies.size() <= seq) copies.resize(seq + 1, 0);
                if (copies[seq] < 255) ++copies[seq];
            } else {
                ++log.malformed;
                if (log.malformedExamples.size() < 5)
                    log.malformedExamples.push_back(file.path.filename().string() + ": \"" +
                                                    line.substr(0, 160) +
                                                    (whole ? "\"" : "\" (no line end)"));
            }
        }
    }
    return log;
}

// Walks every record each client sent and sorts it into present, missing or written-anyway.
// Duplicates are counted whether or not the record was acknowledged.
Reconciliation reconcile(const FleetOutcome& fleet, const LogContents& log) {
    Reconciliation r;
    for (const auto& [device, outcome] : fleet.clients) {
        const auto found = log.copies.find(device);
        const std::vector<std::uint8_t> none;
        const auto& copies = found == log.copies.end() ? none : found->second;
        for (std::uint64_t seq = 0; seq < outcome.sent; ++seq) {
            const int n = seq < copies.size() ? copies[seq] : 0;
            if (n > 1) ++r.duplicated;
            if (outcome.acknowledged(seq)) {
                ++r.acknowledged;
                if (n == 0) {
                    ++r.missing;
                    if (r.missingExamples.size() < 5)
                        r.missingExamples.push_back(device + ":" + std::to_string(seq));
                } else {
                    ++r.present;
                }
            } else if (n > 0) {
                ++r.unacknowledgedPresent;
            }
        }
        // Records in the log beyond what the client reports sending are counted as unknown.
        for (std::uint64_t seq = outcome.sent; seq < copies.size(); ++seq)
            if (copies[seq] > 0) ++r.unknown;
    }
    // Every record of a device that no fleet client reported is unknown.
    for (const auto& [device, copies] : log.copies)
        if (!fleet.clients.contains(device))
            r.unknown += static_cast<std::uint64_t>(
                std::count_if(copies.begin(), copies.end(), [](auto n) { return n > 0; }));
    return r;
}

// Each date's files must be numbered 1, 2, ... with no gaps. Every file except a date's last must
// have reached the limit. With maxFileKib 1024 the limit is 1048576 bytes, so a 1050000-byte file
// that is not last overshoots by 1424.
Rollover checkRollover(const std::vector<LogFile>& files, std::uintmax_t maxFileKib) {
    Rollover r;
    const std::uintmax_t limit = maxFileKib * 1024;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool firstOfDate = i == 0 || files[i - 1].date != files[i].date;
        const bool lastOfDate = i + 1 == files.size() || files[i + 1].date != files[i].date;
        const int expected = firstOfDate ? 1 : files[i - 1].number + 1;
        if (files[i].number != expected) {
            r.numbered = false;
            // When several problems occur, `problem` keeps the last one found.
            r.problem = files[i].path.filename().string() + " follows number " +
                        std::to_string(expected - 1);
        }
        if (lastOfDate) continue;
        if (files[i].bytes < limit) {
            r.sizesHeld = false;
            r.problem = files[i].path.filename().string() + " ended at " +
                        std::to_string(files[i].bytes) + " bytes";
        }
        // Subtracting min(bytes, limit) keeps the unsigned difference at 0 for a file below the
        // limit.
        r.largestOvershoot =
            std::max(r.largestOvershoot, files[i].bytes - std::min(files[i].bytes, limit));
    }
    return r;
}

}  // namespace kova::reliability::annalist
