// Appending a parsed line to the arena and reading a record's texts back.
#include "tailscope/FileRecordBlock.h"

namespace tailscope {

void FileRecordBlock::add(const ParsedLine& l) {
    Entry e{text_.size(),
            static_cast<std::uint8_t>(l.date.size()),
            static_cast<std::uint8_t>(l.time.size()),
            static_cast<std::uint8_t>(l.device.size()),
            static_cast<std::uint8_t>(l.level.size()),
            static_cast<std::uint16_t>(l.message.size())};
    // The fields are adjacent in most lines, but the spaces between them are not kept.
    for (std::string_view part : {l.date, l.time, l.device, l.level, l.message})
        text_.append(part.data(), part.size());
    index_.push_back(e);
}

RecordTexts FileRecordBlock::at(std::size_t i) const {
    const Entry& e = index_[i];
    const std::string_view all(text_.data(), text_.size());
    std::size_t p = e.offset;
    RecordTexts t;
    t.date = all.substr(p, e.dateLen);
    p += e.dateLen;
    t.time = all.substr(p, e.timeLen);
    p += e.timeLen;
    t.device = all.substr(p, e.deviceLen);
    p += e.deviceLen;
    t.level = all.substr(p, e.levelLen);
    p += e.levelLen;
    t.message = all.substr(p, e.messageLen);
    return t;
}

}  // namespace tailscope
