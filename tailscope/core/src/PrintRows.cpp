// The print mode writes each parsed block as it arrives, reading its records back from the file.
#include "tailscope/PrintRows.h"

#include <string>

#include "tailscope/FileLoader.h"
#include "tailscope/LanguageCatalog.h"

namespace tailscope {

// Replaces only the first "%s": "cannot open %s" with "a.log" gives "cannot open a.log". A pattern
// without "%s" is returned unchanged.
std::string formatText(const std::string& pattern, const std::string& argument) {
    const auto at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + argument + pattern.substr(at + 2);
}

// Returns 2 when the file cannot be loaded, 1 when it holds no records, and 0 otherwise. Row
// numbers start at 1 and run on across blocks.
int printRows(const std::filesystem::path& file, const LanguageCatalog& language, std::FILE* out,
              std::FILE* err) {
    std::uint64_t row = 0;
    std::string line;
    LineReader reader(1 << 20);
    LoadSink sink;
    sink.block = [&](std::unique_ptr<FileRecordBlock> block) {
        block->forEachRecord(reader, [&](std::size_t, const RecordTexts& t) {
            line.assign(std::to_string(++row));
            // Each output line is the row number followed by five tab-separated fields, then a
            // line feed.
            for (std::string_view col : {t.date, t.time, t.device, t.level, t.message})
                line.append(1, '\t').append(col);
            line.push_back('\n');
            std::fwrite(line.data(), 1, line.size(), out);
        });
    };
    // Load cancellation is never requested, so the file is always read to its end or to an error.
    const std::atomic<bool> never{false};
    if (loadLogFile(file, sink, never) != LoadStatus::Done) {
        std::fprintf(err, "%s\n",
                     formatText(language.text(17, kTextCannotOpen), file.string()).c_str());
        return 2;
    }
    // Written rows are flushed before the exit status is decided, so they also reach the output in
    // the no-records and success cases.
    std::fflush(out);
    if (row == 0) {
        std::fprintf(err, "%s\n", language.text(19, kTextNoRecords).c_str());
        return 1;
    }
    return 0;
}

}  // namespace tailscope
