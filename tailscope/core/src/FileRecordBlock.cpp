// Reading records back from their text.
#include "tailscope/FileRecordBlock.h"

namespace tailscope {

RecordTexts recordTexts(std::string_view line) noexcept {
    const auto p = parseLogLine(line);
    if (!p) return {};
    return {p->date, p->time, p->device, p->level, p->message};
}

void FileRecordBlock::forEachRecord(
    LineReader& reader, const std::function<void(std::size_t, const RecordTexts&)>& fn) const {
    for (std::size_t i = 0; i < offsets_.size(); ++i) fn(i, recordTexts(line(i, reader)));
}

}  // namespace tailscope
