// The viewer's state without a window: real-time or file mode, reception on or off, the received
// rows bounded by the history depth, the file records and the rows shown of them, the row counter
// that keeps rising, the clear-pending flag and the active filter. The list model reads the rows
// from here and is told of each change through RowObserver, before and after it happens.
// Not thread-safe: the window's thread owns it (file blocks arrive there from the loader).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tailscope/FileRecordBlock.h"
#include "tailscope/Filter.h"
#include "tailscope/LiveLogRecord.h"

namespace tailscope {

class RowObserver {
  public:
    virtual ~RowObserver() = default;
    virtual void beginAppend(std::size_t first, std::size_t last) = 0;
    virtual void endAppend() = 0;
    virtual void beginRemoveFront(std::size_t count) = 0;
    virtual void endRemoveFront() = 0;
    virtual void beginReset() = 0;
    virtual void endReset() = 0;
};

// A row as shown. The texts of a file row point into a small cache of the rows read last: they
// stay valid while fewer than kRowCache other file rows are read.
struct RowView {
    std::uint64_t number;
    RecordTexts texts;
};

class ViewerSession {
  public:
    static constexpr int kDefaultMaxSize = 5000;

    void setObserver(RowObserver* observer) { observer_ = observer; }

    // --- state read by the window
    bool receiving() const { return receiving_; }
    bool fileMode() const { return fileMode_; }
    int historyDepth() const { return depth_; }
    int maxSize() const { return maxSize_; }
    const Filter& filter() const { return filter_; }
    const std::string& titleText() const { return title_; }
    std::size_t rowCount() const { return fileMode_ ? fileRows() : live_.size(); }
    RowView row(std::size_t i) const;
    std::uint64_t fileRecordCount() const { return fileRecords_; }

    // --- settings read at start-up; a depth of 0 or at or above the bound is the bound
    void setMaxSize(int maxSize) { maxSize_ = maxSize > 0 ? maxSize : kDefaultMaxSize; }
    static int boundDepth(int depth, int maxSize) {
        return depth <= 0 || depth >= maxSize ? maxSize : depth;
    }
    // Returns whether the depth changed (the received rows then go with the next record).
    bool setHistoryDepth(int depth);
    void setFilter(const Filter& f);

    // --- real-time mode
    // Returns whether a row was added.
    bool receive(const LiveLogRecord& record);
    void stopReceiving() { receiving_ = false; }
    // Real Time Accept: back from file mode when in it, then reception on. Returns the live
    // filter to write back to the settings when file mode was left.
    void realTimeAccept();
    void clearDisplay();

    // --- file mode
    // Open: reception off, file list emptied, rows deleted; the live filter is kept aside.
    void beginFile(std::string fileName);
    // Appends a parsed block: its records are shown at once (no filter, no history limit).
    void addFileBlock(std::unique_ptr<FileRecordBlock> block);
    // A failed open: title text becomes `title`.
    void setTitleText(std::string title) { title_ = std::move(title); }
    // The filter kept aside while a file is shown (what the settings must hold).
    const Filter& liveFilter() const { return fileMode_ ? savedLiveFilter_ : filter_; }

    // Bytes held for file records (the index, and text converted from UTF-16), for the memory
    // figures; an ANSI file's text stays in the file.
    std::size_t fileMemoryBytes() const;

  private:
    struct LiveRow {
        std::uint64_t number;
        LiveLogRecord record;
    };
    std::size_t fileRows() const { return fileFiltered_ ? fileView_.size() : fileRecords_; }
    RecordTexts fileRecord(std::uint64_t index) const;
    void forgetFileRecords();

    // The file rows read last, each with its own copy of its line (the views point into it).
    struct CachedRow {
        std::uint64_t index = UINT64_MAX;
        std::string line;
        RecordTexts texts;
    };
    static constexpr std::size_t kRowCache = 64;  // more than a screen of rows
    void deleteAllRows();
    void refilterFile();

    RowObserver* observer_ = nullptr;
    bool receiving_ = true;
    bool fileMode_ = false;
    bool clearPending_ = false;
    int maxSize_ = kDefaultMaxSize;
    int depth_ = kDefaultMaxSize;
    std::uint64_t counter_ = 0;
    Filter filter_;
    Filter savedLiveFilter_;
    std::string title_ = "Tailscope for Windows";

    std::deque<LiveRow> live_;

    std::vector<std::unique_ptr<FileRecordBlock>> blocks_;
    mutable LineReader rowReader_;
    mutable RecordCursor rowCursor_;
    mutable std::array<CachedRow, kRowCache> rowCache_;
    mutable std::size_t nextCached_ = 0;
    LineReader scanReader_{1 << 20};          // for the filter's passes over whole blocks
    std::vector<std::uint64_t> blockStarts_;  // index of each block's first record
    std::uint64_t fileRecords_ = 0;
    // Rows of file mode under a filter: the indexes of the records that pass. Without a filter the
    // rows are the records themselves and nothing is stored per row.
    bool fileFiltered_ = false;
    std::vector<std::uint64_t> fileView_;
};

}  // namespace tailscope
