// The log writer: queue, writer thread, batches under the file mutex, rollover and clean-up.
#include "LogFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "LogFileNaming.h"
#include "Messages.h"
#include "WholeAppend.h"
#include "kova/fs.h"
#include "kova/text.h"
#include "kova/unique_fd.h"

namespace annalist {
namespace {

namespace stdfs = std::filesystem;

// Holds an acquired mutex until the end of the scope.
class MutexOwnership {
  public:
    explicit MutexOwnership(kova::sync::Mutex& m) : m_(m) {}
    ~MutexOwnership() { m_.release(); }
    MutexOwnership(const MutexOwnership&) = delete;
    MutexOwnership& operator=(const MutexOwnership&) = delete;

  private:
    kova::sync::Mutex& m_;
};

// Log files are readable by the owner's group (the log viewer's users), not by everybody.
int openForAppend(const std::string& configuredStylePath) {
    const std::string host = kova::fs::hostPath(configuredStylePath).string();
    // Read as well: the last byte tells whether the file ends inside a line.
    return ::open(host.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

// Whether the file's last byte is something other than the line feed every record ends with.
bool endsInsideALine(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
    char last = 0;
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// The hour the file was made: its birth time where the file system keeps one, else its last
// change.
int birthHour(int fd) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        const auto& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
        return localTimeOf(t.tv_sec).hour;
    }
    return 0;
}

std::uint64_t fileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The names in the folder of `configuredPath` that belong to its log (of `date`, when given),
// sorted ascending by character code.
std::vector<std::string> filesOfLog(const std::string& configuredPath, std::string_view date = {}) {
    std::vector<std::string> names;
    std::error_code ec;
    for (stdfs::directory_iterator it(kova::fs::hostPath(directoryOf(configuredPath)), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isFileOfLog(name, configuredPath, date) && it->is_regular_file(ec))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    return names;
}

// The folder of `configuredPath` joined with `name`, in the configured path's own style.
std::string siblingPath(const std::string& configuredPath, const std::string& name) {
    const std::string dir = directoryOf(configuredPath);
    return dir + configuredPath[dir.size()] + name;
}

}  // namespace

LogFileWriter::LogFileWriter(LogSectionConfig config, const LogOptions& options,
                             WriterContext context)
    : config_(std::move(config)), context_(std::move(context)) {
    data_ = kova::sync::Event::create(kova::sync::ResetMode::Auto, false);
    stop_ = kova::sync::Event::create(kova::sync::ResetMode::Manual, false);
    state_.storedDate = dateText(context_.clock->now());
    if (config_.logTraceLevel == kTraceNone) return;
    if (!chooseFolder(options)) return;
    enabled_ = true;
    findCurrentFile();
    fileMutex_ = kova::sync::Mutex::create(false, fileMutexName(configuredPath_));
    thread_ = kova::sync::Thread::start([this] {
        run();
        return 0u;
    });
}

LogFileWriter::~LogFileWriter() {
    if (!thread_) return;
    // The thread writes whatever is still queued before it ends: a log server must not lose
    // records because it shuts down.
    stop_.set();
    thread_.join();
}

void LogFileWriter::finish() {
    stop_.set();
}

bool LogFileWriter::waitFinished(std::uint32_t timeoutMs) {
    if (!thread_) return true;
    if (kova::sync::waitForSingle(thread_, timeoutMs) != kova::sync::kWaitObject0) return false;
    thread_.join();  // it has ended: this only collects it
    return true;
}

bool LogFileWriter::chooseFolder(const LogOptions& options) {
    if (ensureDirectoryOf(config_.fileName)) {
        configuredPath_ = config_.fileName;
        return true;
    }
    if (!options.logDefault) {
        context_.diagnostics->writef(msg::kNoDirectoryNoLog, config_.fileName.c_str());
        return false;
    }
    if (!ensureDirectoryOf(options.defaultPath)) {
        context_.diagnostics->writef(msg::kNoDirectoryNoLog, options.defaultPath.c_str());
        return false;
    }
    context_.diagnostics->writef(msg::kNoDirectoryUseDefault, config_.fileName.c_str());
    configuredPath_ = options.defaultPath;
    return true;
}

void LogFileWriter::findCurrentFile() {
    std::lock_guard lock(stateMutex_);
    const std::vector<std::string> today = filesOfLog(configuredPath_, state_.storedDate);
    if (today.empty()) {
        state_.currentPath = datedPath(configuredPath_, state_.storedDate, 1);
        state_.size = 0;
        state_.startHour = context_.clock->now().hour;
        return;
    }
    state_.currentPath = siblingPath(configuredPath_, today.back());
    const kova::fs::UniqueFd file(openForAppend(state_.currentPath));
    if (!file) {
        context_.diagnostics->writef(msg::kFileUnusableCode, state_.currentPath.c_str(),
                                     static_cast<int>(kova::win32FromErrno(errno)));
        return;
    }
    state_.size = fileSize(file.get());
    state_.startHour = birthHour(file.get());
}

bool LogFileWriter::enqueue(LogRecord record) {
    const bool now = record.catalog == 0;
    const std::size_t cost = sizeof(LogRecord) + record.formattedSize();
    std::size_t count = 0;
    bool firstRefusal = false;
    std::size_t waiting = 0;  // bytes
    {
        std::lock_guard lock(queueMutex_);
        if (queuedBytes_ + cost > context_.maxQueuedBytes) {
            firstRefusal = refused_++ == 0;
            waiting = queuedBytes_;
        } else {
            queue_.push_back(std::move(record));
            queuedBytes_ += cost;
            count = queue_.size();
        }
    }
    // No wake-up for a refusal: the records waiting are far more than MaxQueueCount's worth
    // only when the thread cannot write them (it has been woken for them already).
    if (count == 0) {
        if (firstRefusal)
            context_.diagnostics->writef(msg::kQueueFull, configuredPath_.c_str(), waiting);
        return false;
    }
    if (now || count >= static_cast<std::size_t>(config_.maxQueueCount)) data_.set();
    return true;
}

void LogFileWriter::wake() {
    data_.set();
}

std::size_t LogFileWriter::queuedCount() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size();
}

void LogFileWriter::addClient(ClientKey key, std::string device) {
    std::lock_guard lock(clientsMutex_);
    clients_[key] = std::move(device);
}

bool LogFileWriter::removeClient(ClientKey key) {
    std::lock_guard lock(clientsMutex_);
    clients_.erase(key);
    return !clients_.empty();
}

std::string LogFileWriter::deviceName(ClientKey key) const {
    std::lock_guard lock(clientsMutex_);
    auto it = clients_.find(key);
    return it == clients_.end() ? std::string(kUnknownDevice) : it->second;
}

LogFileWriter::FileState LogFileWriter::fileState() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

void LogFileWriter::run() {
    for (;;) {
        // The data event comes first in the list, so a pending queue wins over the stop.
        const std::uint32_t r =
            kova::sync::waitForMultiple({&data_, &stop_}, false, context_.writeIntervalMs);
        writeQueuedReporting();
        if (r != kova::sync::kWaitObject0 && r != kova::sync::kWaitTimeout) return;
    }
}

// Nothing may end the server from here: a batch that fails (memory for its buffer, say) is
// reported as lost and the thread goes on with the next one.
void LogFileWriter::writeQueuedReporting() noexcept {
    char reason[256] = "unknown exception";
    try {
        writeQueued();
        return;
    } catch (const std::exception& e) {
        std::snprintf(reason, sizeof reason, "%s", e.what());
    } catch (...) {
    }
    try {
        context_.diagnostics->writef(msg::kBatchFailed, spare_.size(), configuredPath_.c_str(),
                                     reason);
    } catch (...) {
    }
    spare_.clear();
}

void LogFileWriter::writeQueued() {
    // The queue gets the last batch's emptied vector back, room for a whole batch included, so
    // callers never grow it (moving every queued record) while they hold its lock.
    std::vector<LogRecord>& batch = spare_;
    batch.clear();
    batch.reserve(static_cast<std::size_t>(std::max(config_.maxQueueCount, 1)));
    std::size_t refused = 0;
    {
        std::lock_guard lock(queueMutex_);
        batch.swap(queue_);
        queuedBytes_ = 0;
        std::swap(refused, refused_);
    }
    if (refused) context_.diagnostics->writef(msg::kQueueRefused, refused, configuredPath_.c_str());
    if (!batch.empty()) writeBatch(batch);
    batch.clear();
    // A backlog grew the queue far beyond a batch: give that memory back rather than keep the
    // largest backlog's size for the rest of the server's life.
    if (batch.capacity() > 4 * static_cast<std::size_t>(std::max(config_.maxQueueCount, 1)))
        std::vector<LogRecord>().swap(batch);
}

bool LogFileWriter::acquireFileMutex() {
    const std::uint32_t r = kova::sync::waitForSingle(fileMutex_, context_.fileMutexTimeoutMs);
    if (r == kova::sync::kWaitObject0) return true;
    if (r == kova::sync::kWaitTimeout) {
        context_.diagnostics->writef(msg::kMutexTimeout,
                                     systemMessage(kova::err::kWaitTimeout).c_str());
        return false;
    }
    if (r == kova::sync::kWaitFailed) {
        context_.diagnostics->writef(msg::kMutexFailed, systemMessage(kova::lastError()).c_str());
        return false;
    }
    // Abandoned: a writer died while holding it. The mutex is ours now; the file may end in a
    // partial batch, but this batch is still worth writing.
    context_.diagnostics->writef(msg::kMutexAbandoned, systemMessage(kova::lastError()).c_str());
    return true;
}

void LogFileWriter::writeBatch(const std::vector<LogRecord>& batch) {
    if (!acquireFileMutex()) return;
    const MutexOwnership owned(fileMutex_);
    std::lock_guard lock(stateMutex_);
    checkDiskSpace();
    const LocalTime now = context_.clock->now();
    if (config_.rebuildFileType == kRebuildBySize ||
        config_.rebuildFileType == kRebuildBySizeAndDate)
        applySizeRule(now);
    if (config_.rebuildFileType == kRebuildByDate ||
        config_.rebuildFileType == kRebuildBySizeAndDate)
        applyDateRule(now);
    appendToFile(batch);
}

void LogFileWriter::appendToFile(const std::vector<LogRecord>& batch) {
    int fd = openForAppend(state_.currentPath);
    // A folder removed while the server runs is made again rather than losing every batch.
    if (fd < 0 && errno == ENOENT && ensureDirectoryOf(state_.currentPath))
        fd = openForAppend(state_.currentPath);
    const kova::fs::UniqueFd file(fd);
    if (!file) {
        context_.diagnostics->writef(msg::kFileUnusableText, state_.currentPath.c_str(),
                                     systemMessage(kova::win32FromErrno(errno)).c_str());
        return;
    }
    std::size_t total = 2;
    for (const LogRecord& r : batch) total += r.formattedSize();
    std::string buffer;
    buffer.reserve(total);
    // A writer killed in the middle of its append (SIGKILL can cut a write short) leaves the file
    // ending inside a line: this batch starts on a line of its own rather than glued to it.
    if (endsInsideALine(file.get())) buffer = "\r\n";
    for (const LogRecord& r : batch) r.appendFormatted(buffer);
    // Whole or not at all: on a full disk the part written is cut off again, so the next batch
    // does not start inside a half line.
    if (!appendWhole(file.get(), buffer)) {
        context_.diagnostics->writef(msg::kFileUnusableText, state_.currentPath.c_str(),
                                     systemMessage(kova::win32FromErrno(errno)).c_str());
        context_.diagnostics->writef(msg::kBatchLost, batch.size(), state_.currentPath.c_str());
    }
    state_.size = fileSize(file.get());
}

void LogFileWriter::checkDiskSpace() {
    // A drive letter means that drive's folder; a POSIX path the file system of its folder.
    const std::string& path = state_.currentPath;
    const bool drive = path.size() >= 2 && path[1] == ':';
    const std::string where = drive ? path.substr(0, 1) + ":\\" : directoryOf(configuredPath_);
    const stdfs::path probe = drive ? kova::fs::driveRoot(path[0]) : kova::fs::hostPath(where);
    const std::optional<std::uint64_t> free =
        context_.freeSpace ? context_.freeSpace(probe) : kova::fs::freeDiskSpace(probe);
    const std::uint64_t needed = static_cast<std::uint64_t>(config_.maxFreeDisk) * 1048576u;
    if (!free || *free >= needed) return;
    context_.diagnostics->writef(msg::kDiskShort, where.c_str());
    deleteOldestFiles(kFilesDeletedWhenShort);
}

void LogFileWriter::deleteOldestFiles(int count) {
    const std::vector<std::string> names = filesOfLog(configuredPath_);
    const std::size_t n = std::min(names.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < n; ++i) {
        std::error_code ec;
        stdfs::remove(kova::fs::hostPath(siblingPath(configuredPath_, names[i])), ec);
    }
}

void LogFileWriter::applySizeRule(const LocalTime& now) {
    if (state_.size <= static_cast<std::uint64_t>(config_.maxFileSize) * 1024u) return;
    state_.size = 0;
    state_.startHour = now.hour;
    state_.currentPath = advanceNumber(state_.currentPath);
}

void LogFileWriter::applyDateRule(const LocalTime& now) {
    const std::string today = dateText(now);
    if (!kova::text::equalsIgnoreAsciiCase(today, state_.storedDate)) {
        state_.startHour = 0;
        state_.size = 0;
        state_.currentPath = moveToDate(state_.currentPath, state_.storedDate, today);
        state_.storedDate = today;
        return;
    }
    if (now.hour - state_.startHour >= config_.maxRebuildDate) {
        state_.size = 0;
        state_.startHour = now.hour;
        state_.currentPath = advanceNumber(state_.currentPath);
    }
}

}  // namespace annalist
