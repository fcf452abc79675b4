// Daily aging log files and their line layout.
#include "vr31bench/AgingLog.h"

#include <system_error>

namespace vr31bench {
namespace {

// The word's low byte first, each byte high nibble first.
void appendWord(std::string& out, unsigned short word) {
    // Eight bytes hold four hex digits and the NUL; for example 0x1234 gives "3412".
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x", word & 0xFFu, (word >> 8) & 0xFFu);
    out += text;
}

// Compares only the calendar day, so rollOver opens a new file on the first check after midnight.
bool sameDay(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

// Year, month and day are unpadded while the time is six padded digits (9:05:03 gives "090503");
// the leading space separates the prefix.
std::string agingLogName(std::string_view prefix, const std::tm& at) {
    char text[64];
    std::snprintf(text, sizeof text, " %d-%d-%d-%.2d%.2d%.2d.txt", at.tm_year + 1900, at.tm_mon + 1,
                  at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
    return std::string(prefix) + text;
}

// Fields are split by a comma and three spaces; the count is right-aligned in four places.
std::string agingLogLine(int count, const std::tm& now, char command, const tReturnData& ret,
                         std::string_view stepText) {
    constexpr std::string_view kSep = ",   ";
    char text[96];
    std::string line;
    std::snprintf(text, sizeof text, "%4d", count);
    line += text;
    line += kSep;
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d,%.2d:%.2d:%.2d,\t\t", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    line += text;
    line += command;
    line += kSep;
    // A command that got no reply has no status: a NUL would end the line for most readers.
    line += ret.cStatus >= 0x20 && ret.cStatus < 0x7F ? ret.cStatus : '-';
    // Only the low 16 bits of the error code are printed.
    std::snprintf(text, sizeof text, "%04x", ret.uiErrorCode & 0xFFFFu);
    line += text;
    line += kSep;
    appendWord(line, ret.usSensor);
    line += kSep;
    appendWord(line, ret.usMacState);
    line += kSep;
    std::snprintf(text, sizeof text, "%ums", ret.uiUseTime);
    line += text;
    line += kSep;
    if (command == '0') line += stepText;
    line += kSep;
    // The length is clamped to ucData, so a reply claiming more data never reads past the buffer.
    const unsigned int length =
        ret.uiDataLen < sizeof ret.ucData ? ret.uiDataLen : sizeof ret.ucData;
    // Each byte adds two hex digits; stopping at size + 4 keeps room for them and the closing CR
    // LF.
    for (unsigned int i = 0; i < length && line.size() + 4 <= kAgingLineMax; ++i) {
        std::snprintf(text, sizeof text, "%02x", ret.ucData[i]);
        line += text;
    }
    // A last guard so the line with CR LF never exceeds kAgingLineMax.
    if (line.size() + 2 > kAgingLineMax) line.resize(kAgingLineMax - 2);
    line += "\r\n";
    return line;
}

CAgingLog::CAgingLog(std::filesystem::path folder, std::string prefix, std::string heading,
                     const IAgingClock& clock)
    : folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      heading_(std::move(heading)),
      clock_(clock) {}

// A directory error is ignored and surfaces as the fopen failure. opened_ is taken before naming,
// so the day check compares against the file's own time. "wb" truncates any same-named file.
bool CAgingLog::open() {
    file_.reset();
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    opened_ = clock_.localNow();
    path_ = folder_ / agingLogName(prefix_, opened_);
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) return false;
    const std::string first = heading_ + "\r\n";
    return std::fwrite(first.data(), 1, first.size(), file_.get()) == first.size() &&
           std::fflush(file_.get()) == 0;
}

// Keeps the open file on the same day; with no file or a new day it opens one named by the current
// time.
bool CAgingLog::rollOver() {
    if (file_ && sameDay(clock_.localNow(), opened_)) return true;
    return open();
}

// Every line is flushed at once, so the file holds each line written so far.
bool CAgingLog::write(int count, char command, const tReturnData& ret, std::string_view stepText) {
    if (!file_) return false;
    const std::string line = agingLogLine(count, clock_.localNow(), command, ret, stepText);
    return std::fwrite(line.data(), 1, line.size(), file_.get()) == line.size() &&
           std::fflush(file_.get()) == 0;
}

}  // namespace vr31bench
