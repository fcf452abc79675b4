// libFuzzer target of what reaches the log server from outside: its configuration file and the
// payload of a binary record. Any configuration must read without a crash and give usable
// sections; any payload must give a hex dump of exactly the announced shape, and a record's
// formatted bytes must be exactly as many as announced (writers size their buffers from that).
//
// Input: byte 0 picks the case (even: configuration file, odd: record payload); byte 1 the code
// page of the dump (936 or the ANSI default); the rest is the file or the payload.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "HexDump.h"
#include "LogConfig.h"
#include "LogRecord.h"
#include "kova/testsupport/ScratchFolder.h"

namespace {

const std::filesystem::path& configFile() {
    static const kova::testsupport::ScratchFolder folder("fuzz-annalist");
    static const std::filesystem::path file = folder.path() / annalist::kConfigFileName;
    return file;
}

void checkConfig(const std::uint8_t* data, std::size_t size) {
    // A new file each time: the profile cache could take an in-place rewrite for the old file.
    std::filesystem::remove(configFile());
    {
        std::ofstream out(configFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto config = annalist::LogConfig::read(configFile());
    if (!config) std::abort();  // the file exists
    // Every name falls back to a section the writers can use.
    const annalist::LogSectionConfig& any = config->section("no such section");
    const annalist::LogSectionConfig& fallback = config->section(annalist::kDefaultSection);
    if (&any != &fallback && !config->hasSection("no such section")) std::abort();
    (void)config->options().defaultPath.size();
}

void checkPayload(const std::uint8_t* data, std::size_t size, int codePage) {
    const std::string dump = annalist::hexDump(std::span(data, size), codePage);
    if (dump.size() != annalist::hexDumpSize(size)) std::abort();
    for (std::size_t at = 0; at < dump.size(); at += annalist::kHexDumpLineLength)
        if (dump.compare(at + annalist::kHexDumpLineLength - 2, 2, "\r\n") != 0) std::abort();

    for (const bool raw : {false, true}) {
        annalist::LogRecord record;
        record.binary = true;
        record.raw = raw;
        record.date = "2026-01-02";
        record.time = "03:04:05";
        record.device = "device";
        record.priority = static_cast<int>(size % 4);
        record.data = dump;
        std::string out = "prefix";
        record.appendFormatted(out);
        if (out.size() != 6 + record.formattedSize()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    if (data[0] % 2 == 0)
        checkConfig(data + 2, size - 2);
    else
        checkPayload(data + 2, size - 2, data[1] % 2 ? 936 : 1252);
    return 0;
}
