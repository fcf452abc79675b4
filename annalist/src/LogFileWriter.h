// One configured log file of the server: the queue of records, the writer thread that appends
// them in batches under the file's system-wide mutex, file rollover by size, date and hours,
// and the deletion of the oldest files when the disk runs short. Creating writers and routing
// records to them is LogManager's job.
//
// Thread-safety: every public function may be called from any thread. The queue is guarded by
// queueMutex_, the client table by clientsMutex_, the current-file state by stateMutex_ (only
// the writer thread changes it after construction).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"
#include "DiagnosticLog.h"
#include "LogRecord.h"
#include "LogSectionConfig.h"
#include "kova/sync/sync.h"

namespace annalist {

// Identifies one registration (or one further file of a registration) in a writer.
using ClientKey = std::uint64_t;

// Free bytes for the server on the file system that holds a host path; nullopt when unknown.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// What writers share with the rest of the server.
struct WriterContext {
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<const DiagnosticLog> diagnostics;
    std::uint32_t writeIntervalMs = 30000;     // 5,000 in development mode
    std::uint32_t fileMutexTimeoutMs = 30000;  // a batch waits this long for the file
    std::size_t maxQueuedBytes = 16u << 20;    // records queued per writer (see enqueue)
    FreeSpaceProbe freeSpace;                  // empty: the platform's figure
};

inline constexpr std::uint32_t kWriteIntervalMs = 30000;
inline constexpr std::uint32_t kDevelopWriteIntervalMs = 5000;
inline constexpr int kFilesDeletedWhenShort = 10;

class LogFileWriter {
  public:
    // Creates the writer of `config.fileName`: disabled for trace level 0 or when no folder can
    // be had for the file (falling back to options.defaultPath when LogDefault is on).
    LogFileWriter(LogSectionConfig config, const LogOptions& options, WriterContext context);
    // Writes what is still queued, then ends the thread (waiting for it as long as it takes:
    // call finish() and waitFinished() first where that matters).
    ~LogFileWriter();
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    bool enabled() const { return enabled_; }
    const LogSectionConfig& config() const { return config_; }
    // The file name in use (FileName, or DefaultPath after a fallback), lower case.
    const std::string& configuredPath() const { return configuredPath_; }

    // Queues the record; catalogue 0 or MaxQueueCount records make the thread write now.
    // Returns false, queuing nothing, while the records waiting take maxQueuedBytes (their
    // formatted size plus their bookkeeping): a file that cannot be written for a while (its
    // mutex held elsewhere, a slow disk) must not make the server take all memory. The first
    // refusal is reported in the diagnostic file, and how many there were once the queue is
    // taken again.
    bool enqueue(LogRecord record);
    // Makes the thread write the queue now, without waiting for it.
    void wake();
    // Records queued and not yet taken by the thread for writing.
    std::size_t queuedCount() const;

    // Asks the thread to write what is queued and end; does not wait for it. Records queued
    // afterwards are still written if they come before the thread takes its last batch.
    void finish();
    // Waits up to `timeoutMs` for the thread to end; returns whether it has.
    bool waitFinished(std::uint32_t timeoutMs);

    void addClient(ClientKey key, std::string device);
    // Returns whether any client is left.
    bool removeClient(ClientKey key);
    // The device name registered for `key`, or "unknown device".
    std::string deviceName(ClientKey key) const;

    struct FileState {
        std::string currentPath;  // configured-style path of the current file
        std::uint64_t size = 0;
        int startHour = 0;
        std::string storedDate;
    };
    FileState fileState() const;

  private:
    bool chooseFolder(const LogOptions& options);
    void findCurrentFile();
    void run();
    void writeQueued();
    void writeQueuedReporting() noexcept;
    void writeBatch(const std::vector<LogRecord>& batch);
    bool acquireFileMutex();
    void checkDiskSpace();
    void deleteOldestFiles(int count);
    void applySizeRule(const LocalTime& now);
    void applyDateRule(const LocalTime& now);
    void appendToFile(const std::vector<LogRecord>& batch);

    const LogSectionConfig config_;
    const WriterContext context_;
    bool enabled_ = false;
    std::string configuredPath_;

    mutable std::mutex stateMutex_;
    FileState state_;  // guarded by stateMutex_

    mutable std::mutex queueMutex_;
    std::vector<LogRecord> queue_;  // guarded by queueMutex_
    std::size_t queuedBytes_ = 0;   // guarded by queueMutex_; the cost of queue_
    std::size_t refused_ = 0;       // guarded by queueMutex_; refused since the queue was full
    std::vector<LogRecord> spare_;  // the writer thread's batch, kept for its capacity

    mutable std::mutex clientsMutex_;
    std::map<ClientKey, std::string> clients_;  // guarded by clientsMutex_

    kova::sync::Event data_;  // auto reset
    kova::sync::Event stop_;  // manual reset
    kova::sync::Mutex fileMutex_;
    kova::sync::Thread thread_;
};

}  // namespace annalist
