// The byte layout of one trace-log line: time and thread prefix, level word, the text with its
// line end normalised to exactly one CR LF, and the 16-bytes-a-line hex dump of a data block.
// Pure functions; the log (Log.h) decides when and where the bytes go.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "linkhost/runtime/LocalTime.h"

namespace linkhost::tracefmt {

inline constexpr std::size_t kDumpLineLength = 74;
inline constexpr std::size_t kBytesPerDumpLine = 16;
inline constexpr std::size_t kDumpTextColumn = 56;  // where the characters of every line start
inline constexpr std::size_t kMaxPrefixLength = 64;

// "SYSTEM: ", "ERROR: ", "WARNING: " or "INFO: " for the low two bits of the level.
std::string_view LevelWord(unsigned level);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d]" with the time and the thread id; returns its length
// (at most kMaxPrefixLength).
std::size_t FormatPrefix(char* out, const SystemTime& time, std::uint32_t threadId);

// The text with its line end made exactly one CR LF: LF alone becomes CR LF, CR alone gets an LF,
// LF CR becomes CR LF, CR LF stays, anything else (the empty text too) gets CR LF appended.
std::size_t NormalisedLength(std::string_view text);
std::size_t NormaliseLineEnd(char* out, std::string_view text);

// Lines of "OOOO: " offset (modulo 65,536), eight hex bytes, "- ", eight more, the bytes as
// characters (0x20 to 0x7F as themselves, others "."), CR LF: 74 characters a full line. A short
// last line pads so its characters line up with those of full lines. DumpLength is exact.
std::size_t DumpLength(std::size_t dataLength);
std::size_t FormatDump(char* out, const unsigned char* data, std::size_t length);

// A whole record: prefix, level word, normalised text, dump. RecordLength is exact.
std::size_t RecordLength(std::size_t prefixLength, unsigned level, std::string_view text,
                         std::size_t dataLength);
std::size_t FormatRecord(char* out, const SystemTime& time, std::uint32_t threadId, unsigned level,
                         std::string_view text, const unsigned char* data, std::size_t dataLength);
std::string FormatRecord(const SystemTime& time, std::uint32_t threadId, unsigned level,
                         std::string_view text, const unsigned char* data = nullptr,
                         std::size_t dataLength = 0);

// printf-style text of any length: formatted into `small` when it fits, otherwise into a heap
// buffer kept in `large`. Returns the text (empty for a bad format).
inline constexpr std::size_t kFormatBufferSize = 4096;
const char* FormatText(char (&small)[kFormatBufferSize], std::unique_ptr<char[]>& large,
                       const char* format, va_list args);

}  // namespace linkhost::tracefmt
