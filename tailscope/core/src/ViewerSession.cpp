// The rules of receiving, clearing, history depth, file mode and filtering, in the order the
// window applies them; every change of the rows goes through the observer.
#include "tailscope/ViewerSession.h"

#include <algorithm>

namespace tailscope {

namespace {

// Stands in when no observer is set, so every change can notify without checking for null.
class NullObserver final : public RowObserver {
  public:
    void beginAppend(std::size_t, std::size_t) override {}
    void endAppend() override {}
    void beginRemoveFront(std::size_t) override {}
    void endRemoveFront() override {}
    void beginReset() override {}
    void endReset() override {}
};
NullObserver nullObserver;

RecordTexts liveTexts(const LiveLogRecord& r) {
    return {fieldText(r.date, sizeof r.date), fieldText(r.time, sizeof r.time),
            fieldText(r.device, sizeof r.device), fieldText(r.level, sizeof r.level),
            fieldText(r.message, sizeof r.message)};
}

}  // namespace

RowView ViewerSession::row(std::size_t i) const {
    // Live rows keep the number given when they arrived. File rows are numbered by position, and
    // under a filter position i maps to a record index through fileView_.
    if (!fileMode_) return {live_[i].number, liveTexts(live_[i].record)};
    return {i + 1, fileRecord(fileFiltered_ ? fileView_[i] : i)};
}

// Recently read rows are found by a linear search of kRowCache slots. A miss overwrites the oldest
// slot in round-robin order. The returned texts point into that slot's line copy, so they stay
// valid only until the slot is reused.
RecordTexts ViewerSession::fileRecord(std::uint64_t index) const {
    for (const CachedRow& c : rowCache_)
        if (c.index == index) return c.texts;
    // Finds the last block starting at or before index. With blockStarts_ {0, 500, 1200} and index
    // 700, upper_bound points at 1200, so b is 1 and the record is 200 within that block.
    const auto it = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), index);
    const std::size_t b = static_cast<std::size_t>(it - blockStarts_.begin()) - 1;
    CachedRow& c = rowCache_[nextCached_];
    nextCached_ = (nextCached_ + 1) % kRowCache;
    const auto line = blocks_[b]->line(index - blockStarts_[b], rowReader_, rowCursor_);
    c.line.assign(line ? *line : std::string_view());
    c.texts = recordTexts(c.line);
    c.index = index;
    return c.texts;
}

void ViewerSession::forgetFileRecords() {
    blocks_.clear();
    blockStarts_.clear();
    fileRecords_ = 0;
    rowReader_.forget();
    rowCursor_ = {};
    scanReader_.forget();
    // UINT64_MAX marks a slot as empty, so no stale line from a previous file is ever returned.
    for (CachedRow& c : rowCache_) c.index = UINT64_MAX;
}

// Returns false when the bounded depth is unchanged. Otherwise the shown rows are cleared by the
// next received record, not at once.
bool ViewerSession::setHistoryDepth(int depth) {
    const int bounded = boundDepth(depth, maxSize_);
    if (bounded == depth_) return false;
    depth_ = bounded;
    clearPending_ = true;
    return true;
}

void ViewerSession::setFilter(const Filter& f) {
    filter_ = f;
    // In live mode a new filter applies only to records received after it; rows already shown
    // stay.
    if (fileMode_) refilterFile();
}

void ViewerSession::deleteAllRows() {
    RowObserver& o = observer_ ? *observer_ : nullObserver;
    o.beginReset();
    live_.clear();
    fileView_.clear();
    fileFiltered_ = false;
    if (fileMode_) forgetFileRecords();
    counter_ = 0;
    o.endReset();
}

// Returns whether a row was added. A pending clear runs before the filter, so even a record that
// is filtered out clears the old rows.
bool ViewerSession::receive(const LiveLogRecord& record) {
    if (!receiving_ || fileMode_) return false;
    RowObserver& o = observer_ ? *observer_ : nullObserver;
    if (clearPending_) {
        o.beginReset();
        live_.clear();
        counter_ = 0;
        clearPending_ = false;
        o.endReset();
    }
    const RecordTexts t = liveTexts(record);
    if (!filter_.passes(t.level, t.device)) return false;
    o.beginAppend(live_.size(), live_.size());
    live_.push_back({++counter_, record});
    o.endAppend();
    // The newest rows stay; the counter is never lowered, so row numbers keep rising.
    if (counter_ > static_cast<std::uint64_t>(depth_) || live_.size() > std::size_t(depth_)) {
        const std::size_t excess =
            live_.size() > std::size_t(depth_) ? live_.size() - std::size_t(depth_) : 1;
        o.beginRemoveFront(excess);
        live_.erase(live_.begin(), live_.begin() + static_cast<std::ptrdiff_t>(excess));
        o.endRemoveFront();
    }
    return true;
}

void ViewerSession::clearDisplay() {
    deleteAllRows();  // in file mode the file's records go too
    clearPending_ = true;
}

// Leaving file mode brings back the live filter saved by beginFile, drops the file's records and
// rows, and schedules a clear. receiving_ is set in either mode.
void ViewerSession::realTimeAccept() {
    if (fileMode_) {
        filter_ = savedLiveFilter_;
        fileMode_ = false;  // deleteAllRows below then keeps no file records
        forgetFileRecords();
        deleteAllRows();
        title_ = "Tailscope for Windows";
        clearPending_ = true;
    }
    receiving_ = true;
}

void ViewerSession::beginFile(std::string fileName) {
    receiving_ = false;
    // The live filter is saved only when coming from live mode, so opening a second file keeps the
    // first saved filter and not the file mode's filter.
    if (!fileMode_) savedLiveFilter_ = filter_;
    filter_ = Filter{};
    fileMode_ = true;
    deleteAllRows();
    clearPending_ = true;
    title_ = std::move(fileName);
}

void ViewerSession::addFileBlock(std::unique_ptr<FileRecordBlock> block) {
    // Null and empty blocks are ignored, as are blocks arriving outside file mode.
    if (!fileMode_ || !block || block->size() == 0) return;
    RowObserver& o = observer_ ? *observer_ : nullObserver;
    const std::uint64_t first = fileRecords_;
    const std::size_t n = block->size();
    // Without a filter the new records are new rows; under one only those that pass are.
    std::vector<std::uint64_t> passing;
    if (fileFiltered_) {
        block->forEachRecord(scanReader_, [&](std::size_t i, const RecordTexts& t) {
            // Indexes stored in fileView_ count across the whole file (block start plus position),
            // so row() can look them up with fileRecord.
            if (filter_.passes(t.level, t.device)) passing.push_back(first + i);
        });
    }
    const std::size_t rowsBefore = fileRows();
    const std::size_t added = fileFiltered_ ? passing.size() : n;
    // The observer is told the inclusive range of new rows before the block is stored and told
    // again after the block is stored. With no row added, no notice is sent.
    if (added > 0) o.beginAppend(rowsBefore, rowsBefore + added - 1);
    blockStarts_.push_back(first);
    blocks_.push_back(std::move(block));
    fileRecords_ += n;
    fileView_.insert(fileView_.end(), passing.begin(), passing.end());
    counter_ = fileRows();
    if (added > 0) o.endAppend();
}

void ViewerSession::refilterFile() {
    RowObserver& o = observer_ ? *observer_ : nullObserver;
    o.beginReset();
    fileView_.clear();
    // Filter type 0 or the condition "*" means no filter, and then every record is a row.
    fileFiltered_ = !(filter_.type == 0 || filter_.condition == "*");
    if (fileFiltered_) {
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            blocks_[b]->forEachRecord(scanReader_, [&](std::size_t i, const RecordTexts& t) {
                if (filter_.passes(t.level, t.device)) fileView_.push_back(blockStarts_[b] + i);
            });
    }
    counter_ = fileRows();
    o.endReset();
}

std::size_t ViewerSession::fileMemoryBytes() const {
    std::size_t bytes = fileView_.capacity() * sizeof(std::uint64_t) +
                        blockStarts_.capacity() * sizeof(std::uint64_t);
    const TextSource* counted = nullptr;  // the blocks of one file share its text
    // counted is compared with the previous block only, so the text is counted once for each run
    // of consecutive blocks over the same source.
    for (const auto& b : blocks_) {
        bytes += b->memoryBytes() + sizeof(FileRecordBlock);
        if (&b->text() != counted) bytes += b->text().memoryBytes();
        counted = &b->text();
    }
    return bytes;
}

}  // namespace tailscope
