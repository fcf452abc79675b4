// CLog: the trace log. A trace call turns its text (and an optional data block) into a record and
// queues it; the log's own writer thread formats records and appends them to the file, so callers
// never wait for the disk. The file is shared with other processes through a mutex named after
// its path, and rotates to a ".bak" file above its maximum size (size mode) or changes file each
// day (daily mode). Thread-safe; the locks are listed with the fields.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "linkhost/runtime/HandoffQueue.h"
#include "linkhost/runtime/ItemData.h"
#include "linkhost/runtime/List.h"
#include "linkhost/runtime/LocalTime.h"
#include "linkhost/runtime/SyncObjects.h"
#include "linkhost/runtime/Thread.h"
#include "linkhost/runtime/TraceFile.h"

namespace linkhost {

// One queued line: the data bytes follow the record directly, then the text with its NUL.
class CLogRecord : public CItemData, public HandoffLink {
  public:
    const char* GetClassName() const override { return "CLogRecord"; }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    const char* Text() { return reinterpret_cast<const char*>(Bytes() + dataLength); }

    kova::sync::ThreadId threadId = 0;
    std::uint32_t level = 0;  // 0 to 3
    SystemTime time{};
    std::uint32_t dataLength = 0;
    std::uint32_t textLength = 0;  // without the NUL
    std::uint32_t footprint = 0;   // bytes of its block, counted against the queue's bound
};

class CLog : public CMutex, public CThread {
  public:
    static constexpr std::uint32_t kSyncWrite = 0x80;  // level bit: write now, on this thread
    static constexpr std::uint32_t kInfoMaskBit = 8;
    static constexpr std::uint32_t kSizeMode = 1;  // flag bit 0: one file rotated by size
    static constexpr std::uint32_t kMinMaxSize = 4194304;
    static constexpr std::size_t kMaxPathLength = 260;
    // Data + text + NUL in a standard block; a bigger record gets a heap block enlarged by the
    // excess. Sized for the usual line (and a short dump) so that a burst of queued records
    // touches little memory.
    static constexpr std::size_t kRecordCapacity = 256;
    static constexpr std::size_t kRecordBlockSize =
        sizeof(BlockHeader) + sizeof(CLogRecord) + kRecordCapacity;
    // Freed record blocks kept for reuse (about 6 MiB at most): a burst then recycles memory that
    // is already mapped instead of faulting in fresh pages on the calling threads.
    static constexpr std::uint32_t kKeepFreeRecords = 16384;
    // Memory the queue may hold (record blocks, heap blocks of long records included) while the
    // writer cannot write, for instance while another process holds the file lock. A record
    // that would pass it drops the oldest queued ones; the writer then writes one warning line
    // saying how many were dropped, where they were.
    static constexpr std::size_t kDefaultQueueLimit = 32u << 20;

    CLog();
    // Closes a log that is still open (writer stopped, queue written), frees queued records.
    ~CLog() override;

    const char* GetClassName() const override { return "CLog"; }

    // Result 1, or 0 when the path is empty or 260 characters or longer. Opening the path that is
    // open already does nothing; another path switches files without stopping the writer.
    int Open(const char* path, std::uint32_t levelMask, std::uint32_t maxSize, std::uint32_t flags);
    // Stops the writer (it writes every queued record first), writes the end marker, closes.
    void Close(std::uint32_t timeoutMs);
    // 1 when queued, written or filtered out; 0 when no log is open or no record was available.
    int Post(std::uint32_t level, const char* text, const void* data, std::uint32_t length);
    // Formats a printf-style text of any length, then posts it.
    int PostFormatted(std::uint32_t level, const char* format, va_list args);

    // Queue memory bound in bytes (kDefaultQueueLimit unless set; the server keeps the default).
    void SetQueueLimit(std::size_t bytes);
    void SetLevelMask(std::uint32_t mask) { m_levelMask.exchange(mask); }
    std::uint32_t GetLevelMask() const { return m_levelMask.load(); }
    // Days kept in daily mode; 7 or less is stored as 7.
    void SetKeepDays(std::uint32_t days) { m_keepDays.exchange(days <= 7 ? 7 : days); }
    std::uint32_t GetMaxSize() const { return m_maxSize.load(); }
    bool IsOpen() const { return m_openCount.load() != 0; }

  protected:
    bool InitInstance() override { return true; }
    std::uint32_t Run() override;
    std::int32_t ExitInstance() override;

  private:
    class FileLock;

    int Admit(std::uint32_t level) const;
    CLogRecord* NewRecord(std::uint32_t level, std::size_t size);
    int Deliver(CLogRecord* record, std::uint32_t level);
    void Enqueue(CLogRecord* record);
    void DropOldest();
    CLogRecord* PopPending();
    std::size_t TakeQueued(CLogRecord** out, std::size_t max);
    CLogRecord* DroppedNotice(std::uint64_t dropped);
    CLogRecord* TextRecord(std::uint32_t level, std::string_view text);
    int WriteRecords(CLogRecord* const* records, std::size_t count, std::string& buffer,
                     bool markers = false);
    std::uint64_t AppendUnwrittenNotice(std::string& buffer, const SystemTime& time);
    void WriteMarker(const char* text);
    void WriteQueued();
    bool OpenFile(const std::filesystem::path& name);
    void CloseFile();
    bool Rotate();
    std::filesystem::path DatedName(LogDate date) const;
    int PurgeOldFiles();

    // m_fileGuard: in-process exclusion around the file, the file lock's handle, the date and
    // the file name; taken before the file lock (the named mutex that is this CMutex itself).
    CCriticalSection m_fileGuard;
    LogDate m_date;                         // guarded by m_fileGuard
    TraceFile m_file;                       // guarded by m_fileGuard
    std::filesystem::path m_fileName;       // guarded by m_fileGuard
    std::atomic<bool> m_fileIsOpen{false};  // mirrors m_file for the lock-free check in Post
    CMutex m_openCloseLock;
    std::atomic<std::uint32_t> m_openCount{0};
    std::atomic<std::uint32_t> m_levelMask{0};
    std::atomic<std::uint32_t> m_flags{0};
    std::atomic<std::uint32_t> m_keepDays{30};
    std::atomic<std::uint32_t> m_maxSize{kMinMaxSize};
    std::string m_path;                    // as given; guarded by m_openCloseLock
    std::filesystem::path m_absolutePath;  // guarded by m_fileGuard
    CSemaphore m_queue;
    std::atomic<bool> m_writerIdle{false};  // the writer may be asleep on m_queue
    // Makes the records (its allocator keeps a stash of free blocks per calling thread); the
    // queued ones wait in m_pending, which trace calls append to without a lock.
    CList<CLogRecord> m_records;
    HandoffQueue m_pending;
    // Held by whoever takes records from m_pending: the writer, or a trace call dropping the
    // oldest ones. Guards the order of takes and the drop count's hand-over.
    CCriticalSection m_takeLock;
    // What queued records occupy, counted before they are appended (so never less than what
    // m_pending holds), the bound, and how many were dropped since the writer last took records.
    std::atomic<std::size_t> m_queuedBytes{0};
    std::atomic<std::size_t> m_queueLimit{kDefaultQueueLimit};
    std::atomic<std::uint64_t> m_dropped{0};
    std::string m_batch;  // the writer thread's formatting buffer
    // Records that could not be written (a full disk, an I/O error, no file) since the last
    // line that could, and the error of the last failure: the next write that works starts
    // with one line saying so. Guarded by m_fileGuard.
    std::uint64_t m_unwritten = 0;
    int m_unwrittenError = 0;
};

}  // namespace linkhost
