// The trace log: record queue, writer thread, file lock shared across processes, rotation by
// size and daily files. The byte layout of a line lives in TraceFormat.
#include "linkhost/runtime/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "kova/fault/guard.h"
#include "kova/fs.h"
#include "linkhost/runtime/Alertable.h"
#include "linkhost/runtime/Printf.h"
#include "linkhost/runtime/TraceFormat.h"

namespace linkhost {
namespace {

constexpr char kBeginMarker[] = "--------begin--------\r\n";
constexpr char kEndMarker[] = "--------end--------\r\n";
constexpr std::size_t kFlushThreshold = 256 * 1024;
constexpr std::size_t kBatchRecords = 256;  // records taken from the queue at a time
constexpr std::uint32_t kLingerMs = 1;      // how long an idle writer stays awake

std::filesystem::path makeAbsolute(const char* path) {
    std::error_code ec;
    std::filesystem::path host = kova::fs::hostPath(path);
    std::filesystem::path absolute = std::filesystem::absolute(host, ec);
    return (ec ? host : absolute).lexically_normal();
}

// Each missing directory level is created in turn; the first failure ends the walk.
void createDirectories(const std::filesystem::path& directory) {
    std::filesystem::path level;
    for (const auto& part : directory) {
        level /= part;
        std::error_code ec;
        if (std::filesystem::exists(level, ec)) continue;
        if (!std::filesystem::create_directory(level, ec)) return;
    }
}

// FNV-1a: the same number for the same path in every process.
std::uint32_t stableHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

// The absolute path with every separator, ":" and "." turned into "-", then "-" and a number.
std::string fileLockName(const std::filesystem::path& absolute) {
    std::string name = absolute.string();
    for (char& c : name) {
        if (c == '\\' || c == '/' || c == ':' || c == '.') c = '-';
    }
    return name + "-" + std::to_string(stableHash(absolute.string()));
}

}  // namespace

// In-process guard first, then the named mutex. An abandoned mutex (its owner process died while
// writing) is owned by us now and counts as taken, so the file stays usable.
class CLog::FileLock {
  public:
    explicit FileLock(CLog& log) : m_log(log) {
        m_log.m_fileGuard.Lock();
        const auto& handle = m_log.CMutex::Handle();
        if (handle.valid()) {
            const std::uint32_t result = AlertableWait(handle, kInfinite);
            m_held = result == kova::sync::kWaitObject0 || result == kova::sync::kWaitAbandoned0;
        }
    }
    ~FileLock() {
        if (m_held) m_log.CMutex::Unlock();
        m_log.m_fileGuard.Unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    CLog& m_log;
    bool m_held = false;
};

CLog::CLog()
    : m_date(LogDate::Today()),
      m_openCloseLock(false),
      m_queue(0, 0x7FFFFFFF),
      m_records(kRecordBlockSize, kKeepFreeRecords) {
    m_records.Allocator().UseThreadStash();
}

CLog::~CLog() {
    if (m_openCount.load() != 0) {
        Close(kInfinite);
    } else {
        CAutoLock guard(m_fileGuard);
        CloseFile();
    }
    CAutoLock lock(m_takeLock);
    while (CLogRecord* record = PopPending()) record->Release();
}

int CLog::Open(const char* path, std::uint32_t levelMask, std::uint32_t maxSize,
               std::uint32_t flags) {
    if (path == nullptr || *path == '\0' || std::strlen(path) >= kMaxPathLength) return 0;
    const std::filesystem::path absolute = makeAbsolute(path);
    createDirectories(absolute.parent_path());

    CAutoLock openClose(m_openCloseLock);
    {
        CAutoLock guard(m_fileGuard);
        if (absolute == m_absolutePath && m_openCount.load() == 1) return 1;
        {
            FileLock lock(*this);
            CloseFile();
        }
        CMutex::Create(false, fileLockName(absolute));

        m_levelMask.exchange(levelMask);
        m_flags.exchange(flags);
        m_maxSize.exchange(std::max(maxSize, kMinMaxSize));
        m_path = path;
        m_absolutePath = absolute;
        const LogDate today = LogDate::Today();
        OpenFile((flags & kSizeMode) ? absolute : DatedName(today));
        // One day back, so the first record of a daily log runs the day change (and the purge).
        m_date = today.AddDays(-1);
    }
    if (m_openCount.load() == 0) {
        m_openCount.store(1);
        Start();
    }
    return 1;
}

void CLog::Close(std::uint32_t timeoutMs) {
    CAutoLock openClose(m_openCloseLock);
    if (m_openCount.load() == 1) Stop(timeoutMs);
    {
        CAutoLock guard(m_fileGuard);
        CloseFile();
    }
    m_openCount.store(0);
}

// -1 when a record of the level is to be made; otherwise the result of the trace call: 0 when no
// log is open, 1 when an information line is filtered out.
int CLog::Admit(std::uint32_t level) const {
    if (m_openCount.load(std::memory_order_acquire) == 0 &&
        !m_fileIsOpen.load(std::memory_order_acquire))
        return 0;
    if (level == 3 && !(m_levelMask.load(std::memory_order_relaxed) & kInfoMaskBit)) return 1;
    return -1;
}

// A record for `size` bytes of data, text and NUL: a standard block up to 1,024 bytes, else one
// enlarged by the excess. Thread, level and time are filled in.
CLogRecord* CLog::NewRecord(std::uint32_t level, std::size_t size) {
    const std::size_t extra = size > kRecordCapacity ? size - kRecordCapacity : 0;
    CLogRecord* record = m_records.NewItem(extra);
    if (record == nullptr) return nullptr;
    record->footprint =
        static_cast<std::uint32_t>(std::min<std::size_t>(kRecordBlockSize + extra, UINT32_MAX));
    record->threadId = kova::sync::currentThreadId();
    record->level = level & 3;
    GetLocalTime(record->time);
    return record;
}

// Writes a synchronous record now; queues any other for the writer.
int CLog::Deliver(CLogRecord* record, std::uint32_t level) {
    if (level & kSyncWrite) {
        std::string buffer;
        return WriteRecords(&record, 1, buffer);
    }
    Enqueue(record);
    // Only a writer that has gone to sleep needs the semaphore; a busy one finds the record when
    // it looks at the list again before sleeping.
    if (m_writerIdle.load(std::memory_order_seq_cst) &&
        m_writerIdle.exchange(false, std::memory_order_seq_cst))
        m_queue.Release(1);
    return 1;
}

// Appends the record. When the queue would pass its bound, the oldest records make room first;
// the record itself is counted already, and goes even when it alone passes the bound.
void CLog::Enqueue(CLogRecord* record) {
    const std::size_t queued =
        m_queuedBytes.fetch_add(record->footprint, std::memory_order_seq_cst) + record->footprint;
    if (queued > m_queueLimit.load(std::memory_order_relaxed)) DropOldest();
    m_pending.Push(record);
}

// Takes records from the front while the queue is over its bound. They are released outside the
// take lock, so the writer is held up no longer than the unlinking.
void CLog::DropOldest() {
    constexpr std::size_t kDropChunk = 32;
    CLogRecord* dropped[kDropChunk];
    for (std::size_t n = kDropChunk; n == kDropChunk;) {
        n = 0;
        {
            CAutoLock lock(m_takeLock);
            while (n < kDropChunk && m_queuedBytes.load(std::memory_order_relaxed) >
                                         m_queueLimit.load(std::memory_order_relaxed)) {
                CLogRecord* oldest = PopPending();
                if (oldest == nullptr) break;
                m_queuedBytes.fetch_sub(oldest->footprint, std::memory_order_relaxed);
                dropped[n++] = oldest;
            }
            m_dropped.fetch_add(n, std::memory_order_relaxed);
        }
        m_records.ReleaseBatch(dropped, n);
    }
}

// With m_takeLock held.
CLogRecord* CLog::PopPending() {
    return static_cast<CLogRecord*>(m_pending.Pop());
}

void CLog::SetQueueLimit(std::size_t bytes) {
    m_queueLimit.store(bytes, std::memory_order_relaxed);
}

// Up to `max` records from the front. Room is kept for the notice of records dropped before
// them, which comes first.
std::size_t CLog::TakeQueued(CLogRecord** out, std::size_t max) {
    std::uint64_t dropped = 0;
    std::size_t n = 0;
    {
        CAutoLock lock(m_takeLock);
        std::size_t bytes = 0;
        for (; n < max - 1; ++n) {
            CLogRecord* record = PopPending();
            if (record == nullptr) break;
            bytes += record->footprint;
            out[n + 1] = record;
        }
        m_queuedBytes.fetch_sub(bytes, std::memory_order_relaxed);
        dropped = m_dropped.exchange(0, std::memory_order_relaxed);
    }
    if (dropped == 0) {
        std::copy(out + 1, out + 1 + n, out);
        return n;
    }
    out[0] = DroppedNotice(dropped);
    if (out[0] != nullptr) return n + 1;
    std::copy(out + 1, out + 1 + n, out);
    return n;
}

CLogRecord* CLog::DroppedNotice(std::uint64_t dropped) {
    char text[96];
    const int length =
        std::snprintf(text, sizeof text, "%llu trace records dropped: the queue was full\r\n",
                      static_cast<unsigned long long>(dropped));
    return TextRecord(2, std::string_view(text, static_cast<std::size_t>(length)));
}

// A record of finished text and no data.
CLogRecord* CLog::TextRecord(std::uint32_t level, std::string_view text) {
    CLogRecord* record = NewRecord(level, text.size() + 1);
    if (record == nullptr) return nullptr;
    record->dataLength = 0;
    std::memcpy(record->Bytes(), text.data(), text.size());
    record->Bytes()[text.size()] = '\0';
    record->textLength = static_cast<std::uint32_t>(text.size());
    return record;
}

int CLog::Post(std::uint32_t level, const char* text, const void* data, std::uint32_t length) {
    if (const int result = Admit(level); result >= 0) return result;
    if (text == nullptr) text = "";
    if (data == nullptr) length = 0;
    const std::size_t textLength = std::strlen(text);
    CLogRecord* record = NewRecord(level, std::size_t{length} + textLength + 1);
    if (record == nullptr) return 0;
    // The caller's block may be partly invalid: the dump then ends at the byte reached, and the
    // crash reporter (when installed) records the fault in "except.txt".
    static constexpr kova::fault::GuardSite kDumpSite{__FILE__, __LINE__};
    record->dataLength = length ? static_cast<std::uint32_t>(kova::fault::copyGuarded(
                                      record->Bytes(), data, length, &kDumpSite))
                                : 0;
    std::memcpy(record->Bytes() + record->dataLength, text, textLength + 1);
    record->textLength = static_cast<std::uint32_t>(textLength);
    return Deliver(record, level);
}

// Formats straight into a standard record; a longer text gets a record of its own size.
int CLog::PostFormatted(std::uint32_t level, const char* format, va_list args) {
    if (format == nullptr) return Post(level, "", nullptr, 0);
    if (const int result = Admit(level); result >= 0) return result;
    CLogRecord* record = NewRecord(level, kRecordCapacity);
    if (record == nullptr) return 0;
    va_list copy;
    va_copy(copy, args);
    int length = tracefmt::FormatPrintf(reinterpret_cast<char*>(record->Bytes()), kRecordCapacity,
                                        format, copy);
    va_end(copy);
    if (length < 0) {
        length = 0;
        record->Bytes()[0] = '\0';
    } else if (static_cast<std::size_t>(length) >= kRecordCapacity) {
        record->Release();
        const std::size_t size = static_cast<std::size_t>(length) + 1;
        record = NewRecord(level, size);
        if (record == nullptr) return 0;
        tracefmt::FormatPrintf(reinterpret_cast<char*>(record->Bytes()), size, format, args);
    }
    record->dataLength = 0;
    record->textLength = static_cast<std::uint32_t>(length);
    return Deliver(record, level);
}

// Writes what is queued. When the queue is empty the writer first lingers a moment on the stop
// event alone, so that during a burst trace calls never pay for waking it; only then does it say
// it is idle, look once more, and sleep on the queue semaphore (first handle) or the stop event.
// A trace call that finds the writer idle releases the semaphore. Records queued before a stop
// are written by ExitInstance.
std::uint32_t CLog::Run() {
    const kova::sync::Waitable* handles[] = {&m_queue.Handle(), &StopEvent().Handle()};
    for (;;) {
        WriteQueued();
        if (AlertableWait(StopEvent().Handle(), kLingerMs) == kova::sync::kWaitObject0) return 1;
        if (m_queuedBytes.load(std::memory_order_seq_cst) != 0) continue;
        m_writerIdle.store(true, std::memory_order_seq_cst);
        if (m_queuedBytes.load(std::memory_order_seq_cst) != 0) {
            m_writerIdle.store(false, std::memory_order_relaxed);
            continue;
        }
        const std::uint32_t result = AlertableWaitMultiple(2, handles, false, kInfinite);
        if (result == kova::sync::kWaitObject0 + 1) return 1;
        if (result != kova::sync::kWaitObject0 && result != kova::sync::kWaitTimeout) return 0;
    }
}

std::int32_t CLog::ExitInstance() {
    WriteQueued();
    return 0;
}

// Takes everything queued, a batch at a time.
void CLog::WriteQueued() {
    CLogRecord* batch[kBatchRecords];
    while (const std::size_t n = TakeQueued(batch, kBatchRecords)) WriteRecords(batch, n, m_batch);
}

// Writes the records in order under one holding of the file lock; the file ends up exactly as if
// each had been written on its own: the day change and the rotation happen at the record that
// calls for them. Markers belong to the file being opened or closed and call for neither.
// Releases the records.
int CLog::WriteRecords(CLogRecord* const* records, std::size_t count, std::string& buffer,
                       bool markers) {
    int result = 1;
    {
        FileLock lock(*this);
        std::uint64_t base = 0;  // file size where the buffer starts
        bool haveBase = false;
        std::uint64_t inBuffer = 0;  // records formatted into the buffer
        std::uint64_t noticed = 0;   // unwritten records the buffer's notice line counts
        buffer.clear();
        const auto flush = [&] {
            haveBase = false;
            bool ok = true;
            if (!buffer.empty() && !m_file.Write(buffer.data(), buffer.size())) {
                // A full disk may have let part of the buffer through: cut it off, so that the
                // file holds whole lines only and the next line does not follow a fragment.
                m_unwrittenError = errno;
                m_file.Truncate(base);
                m_unwritten += inBuffer;
                ok = false;
            } else {
                m_unwritten -= noticed;
                if (m_unwritten == 0) m_unwrittenError = 0;  // the next loss has its own reason
            }
            inBuffer = noticed = 0;
            buffer.clear();
            return ok;
        };
        for (std::size_t i = 0; i < count; ++i) {
            CLogRecord* record = records[i];
            const bool sizeMode = m_flags.load(std::memory_order_relaxed) & kSizeMode;
            const LogDate date = LogDate::Of(record->time);
            if (!markers && !sizeMode && !(date == m_date)) {
                if (!flush()) result = 0;
                m_date = date;
                // The file open already may be that day's (the first record after an open):
                // it is kept, so each file has one begin and one end marker.
                const std::filesystem::path name = DatedName(date);
                if (name != m_fileName) CloseFile();
                PurgeOldFiles();
                OpenFile(name);
            }
            if (!haveBase) {
                // Another process may have moved the file away (rotation): follow it.
                if (m_file.IsStale(m_fileName)) {
                    m_file.Close();
                    m_file.Open(m_fileName);
                }
                const auto size = m_file.SeekEnd();
                if (!size) {
                    result = 0;  // no file: the record is dropped
                    if (!markers) ++m_unwritten;
                    continue;
                }
                base = *size;
                haveBase = true;
                if (!markers && m_unwritten > 0)
                    noticed = AppendUnwrittenNotice(buffer, record->time);
            }
            if (!markers) ++inBuffer;
            const std::uint64_t sizeBefore = base + buffer.size();
            char prefix[tracefmt::kMaxPrefixLength];
            const std::size_t prefixLength =
                tracefmt::FormatPrefix(prefix, record->time, record->threadId);
            const std::string_view text(record->Text(), record->textLength);
            const std::size_t length =
                tracefmt::RecordLength(prefixLength, record->level, text, record->dataLength);
            const std::size_t at = buffer.size();
            buffer.resize(at + length);
            buffer.resize(at + tracefmt::FormatRecord(buffer.data() + at, record->time,
                                                      record->threadId, record->level, text,
                                                      record->Bytes(), record->dataLength));
            if (!markers && sizeMode &&
                sizeBefore + length > m_maxSize.load(std::memory_order_relaxed)) {
                if (!flush() || !Rotate()) result = 0;
            } else if (buffer.size() >= kFlushThreshold) {
                if (!flush()) result = 0;
            }
        }
        if (!flush()) result = 0;
    }
    m_records.ReleaseBatch(records, count);
    return result;
}

// The warning line that counts the records lost since the last successful write; returns the
// count it states.
std::uint64_t CLog::AppendUnwrittenNotice(std::string& buffer, const SystemTime& time) {
    char text[160];
    const int length =
        std::snprintf(text, sizeof text, "%llu trace records could not be written: %s\r\n",
                      static_cast<unsigned long long>(m_unwritten),
                      m_unwrittenError != 0 ? std::strerror(m_unwrittenError) : "no file");
    const std::string_view view(text, static_cast<std::size_t>(std::max(length, 0)));
    const kova::sync::ThreadId thread = kova::sync::currentThreadId();
    char prefix[tracefmt::kMaxPrefixLength];
    const std::size_t prefixLength = tracefmt::FormatPrefix(prefix, time, thread);
    const std::size_t at = buffer.size();
    buffer.resize(at + tracefmt::RecordLength(prefixLength, 2, view, 0));
    buffer.resize(at +
                  tracefmt::FormatRecord(buffer.data() + at, time, thread, 2, view, nullptr, 0));
    return m_unwritten;
}

bool CLog::OpenFile(const std::filesystem::path& name) {
    if (m_file.IsOpen()) return true;
    m_fileName = name;
    if (!m_file.Open(name)) return false;
    m_fileIsOpen.store(true, std::memory_order_release);
    WriteMarker(kBeginMarker);
    return true;
}

void CLog::CloseFile() {
    if (!m_file.IsOpen()) return;
    WriteMarker(kEndMarker);
    m_file.Close();
    m_fileIsOpen.store(false, std::memory_order_release);
}

// A synchronous system line in the file open now, written by the calling thread.
void CLog::WriteMarker(const char* text) {
    CLogRecord* record = TextRecord(0, text);
    if (record == nullptr) return;
    std::string buffer;
    WriteRecords(&record, 1, buffer, true);
}

// comlog.txt becomes comlog.bak (an older backup is replaced) and a new comlog.txt starts with a
// begin marker. Failures of the delete and the rename are ignored: the log is reopened under its
// own name in any case.
bool CLog::Rotate() {
    m_file.Close();
    m_fileIsOpen.store(false, std::memory_order_release);
    std::filesystem::path backup = m_absolutePath;
    backup.replace_extension(".bak");
    std::error_code ec;
    std::filesystem::remove(backup, ec);
    std::filesystem::rename(m_absolutePath, backup, ec);
    return OpenFile(m_absolutePath);
}

// trace.txt on 1 June 2011 is trace(2011-06-01).txt.
std::filesystem::path CLog::DatedName(LogDate date) const {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "(%04u-%02u-%02u)", date.Year(), date.Month(), date.Day());
    std::filesystem::path name = m_absolutePath;
    name.replace_filename(m_absolutePath.stem().string() + stamp +
                          m_absolutePath.extension().string());
    return name;
}

// Deletes base*ext files of the log's folder whose date plus the keep days is before today.
// The file's date is its last-write date (the creation date is not kept by every Linux file
// system), else the date in its name.
int CLog::PurgeOldFiles() {
    const std::string stem = m_absolutePath.stem().string();
    const std::string extension = m_absolutePath.extension().string();
    const LogDate today = LogDate::Today();
    const int keepDays = static_cast<int>(m_keepDays.load());
    int deleted = 0;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(m_absolutePath.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < stem.size() + extension.size() ||
            name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        std::error_code typeError;
        if (entry.is_directory(typeError)) continue;
        LogDate date{};
        std::error_code timeError;
        const auto written = entry.last_write_time(timeError);
        if (!timeError) {
            const auto seconds = std::chrono::file_clock::to_sys(written);
            const time_t stamp = std::chrono::system_clock::to_time_t(seconds);
            struct tm t {};
            if (::localtime_r(&stamp, &t))
                date = LogDate::Make(static_cast<unsigned>(t.tm_year + 1900),
                                     static_cast<unsigned>(t.tm_mon + 1),
                                     static_cast<unsigned>(t.tm_mday));
        }
        unsigned y = 0, m = 0, d = 0;
        if (date.value == 0 &&
            std::sscanf(name.c_str() + stem.size(), "(%04u-%02u-%02u)", &y, &m, &d) == 3)
            date = LogDate::Make(y, m, d);
        if (date.value == 0) continue;
        if (date.AddDays(keepDays) < today) {
            std::error_code removeError;
            if (std::filesystem::remove(entry.path(), removeError)) ++deleted;
        }
    }
    return deleted;
}

}  // namespace linkhost
