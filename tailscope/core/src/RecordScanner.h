// Splitting text into lines and noting where its record lines start, in blocks: the text comes in
// pieces (a read chunk, a converted piece of a UTF-16 file) and an unfinished line at the end of a
// piece is given again, whole, with the next one. Blocks go to `emit` once they span `blockBytes`
// of text, at flush, and at the end. One scanner per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "tailscope/FileRecordBlock.h"

namespace tailscope {

class RecordScanner {
  public:
    using Emit = std::function<void(std::unique_ptr<FileRecordBlock>)>;
    RecordScanner(std::shared_ptr<const TextSource> text, Emit emit, std::size_t blockBytes);

    // Notes the record lines among the complete lines of `text`, which starts at `offset` of the
    // whole text, and returns their length: the rest is an unfinished line.
    std::size_t scanLines(std::string_view text, std::uint64_t offset);
    // The last line of the text, which has no line feed.
    void lastLine(std::string_view line, std::uint64_t offset);
    // Hands over the records noted so far (nothing when there are none).
    void flush();

  private:
    void addLine(std::string_view line, std::uint64_t offset) {
        if (parseLogLine(line)) add(offset);
    }
    void add(std::uint64_t offset);

    std::shared_ptr<const TextSource> text_;
    Emit emit_;
    std::size_t blockBytes_;
    std::unique_ptr<FileRecordBlock> block_;
};

}  // namespace tailscope
