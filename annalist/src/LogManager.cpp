// Registration, routing and closing of log clients.
#include "LogManager.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "HexDump.h"
#include "Messages.h"
#include "kova/text.h"

namespace annalist {
namespace {

// Device names and section names are folded here before they are stored, compared or looked up, so
// a client that writes a section in another ASCII case still reaches the same entry.
std::string lower(std::string_view s) {
    return kova::text::foldAsciiCase(s, kova::text::ansiCodePage());
}

}  // namespace

// Walks whole characters and keeps the end of the last one that fits. In UTF-8 the lead byte gives
// the length; in other code pages a lead byte counts two. For example, "a" followed by 0xC3 0xA9
// with maxBytes 2 keeps only "a": the two-byte character would reach byte 3.
std::string_view cutToCharacters(std::string_view text, std::size_t maxBytes, int codePage) {
    // Text within the limit is returned whole, unchanged.
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    for (std::size_t i = 0; i < maxBytes;) {
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(text[i]);
        if (codePage == kova::text::kCodePageUtf8) {
            len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        } else if (kova::text::isLeadByte(b, codePage)) {
            len = 2;
        }
        // Stops before a character would cross the limit, so the result can be up to three bytes
        // shorter than maxBytes.
        if (i + len > maxBytes) break;
        i += len;
        end = i;
    }
    return text.substr(0, end);
}

// No writer exists yet: initLog creates them as sections name their files.
LogManager::LogManager(LogConfig config, WriterContext context,
                       std::shared_ptr<JournalForwarder> journal)
    : config_(std::move(config)), context_(std::move(context)), journal_(std::move(journal)) {}

LogManager::~LogManager() {
    finishWriters();
}

// Takes the retired writers first and the registered ones second, holding each lock alone, then
// empties both tables so that later calls find no client.
void LogManager::finishWriters() {
    std::vector<std::shared_ptr<LogFileWriter>> ending;
    {
        std::lock_guard lock(retiredMutex_);
        ending.swap(retired_);
    }
    {
        std::unique_lock lock(mutex_);
        for (auto& [path, writer] : writers_) ending.push_back(writer);
        writers_.clear();
        clients_.clear();
    }
    // All of them at once: each may wait for its file's mutex, and those waits overlap.
    for (auto& writer : ending) writer->finish();
    using Clock = std::chrono::steady_clock;
    // One deadline for all writers, not one each. By default that is 30000 + 5000 = 35000 ms in
    // total. Writers checked after it has passed get 0 ms, which only asks whether they have
    // ended.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(context_.fileMutexTimeoutMs + kExitMarginMs);
    for (auto& writer : ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero()));
        if (writer->waitFinished(static_cast<std::uint32_t>(left.count()))) continue;
        // Still writing: it keeps itself (and its thread's data) alive to the end of the process.
        static auto* leftBehind = new std::vector<std::shared_ptr<LogFileWriter>>;
        leftBehind->push_back(std::move(writer));
    }
}

// finish() is called before the lock is taken, so the thread starts ending at once.
// waitFinished(0) does not block; it only drops the writers whose threads are already done.
void LogManager::retire(std::shared_ptr<LogFileWriter> writer) {
    writer->finish();
    std::lock_guard lock(retiredMutex_);
    std::erase_if(retired_, [](const auto& w) { return w->waitFinished(0); });
    retired_.push_back(std::move(writer));
}

// Relaxed order is enough because only uniqueness matters. initLog also takes further-file keys
// from this counter, so they cannot clash with client keys drawn here.
ClientKey LogManager::newClientKey() {
    return nextKey_.fetch_add(1, std::memory_order_relaxed);
}

// Writers are keyed by file name. Two sections that name one file share its writer and the
// settings of whichever section came first. A disabled writer is stored too, and deliver checks
// enabled().
std::shared_ptr<LogFileWriter> LogManager::writerFor(const LogSectionConfig& section,
                                                     const std::string& fileName) {
    if (auto it = writers_.find(fileName); it != writers_.end()) return it->second;
    // A new writer takes the settings of the section that names the file first.
    LogSectionConfig own = section;
    own.fileName = fileName;
    auto writer = std::make_shared<LogFileWriter>(std::move(own), config_.options(), context_);
    writers_.emplace(fileName, writer);
    return writer;
}

bool LogManager::initLog(ClientKey client, std::string_view sectionName, std::string_view device) {
    const DiagnosticLog& diag = *context_.diagnostics;
    const std::string passedSection(sectionName);
    std::unique_lock lock(mutex_);
    // A key may hold only one registration; a second initLog fails until closeLog.
    if (clients_.count(client)) {
        diag.writef(msg::kAlreadyInitialised, passedSection.c_str());
        return false;
    }
    // The limit of 64 counts registrations, not writers or files.
    if (clients_.size() >= static_cast<std::size_t>(kMaxRegistrations)) {
        diag.writef(msg::kTooManyClients, kMaxRegistrations);
        return false;
    }
    std::string deviceName(device);
    if (deviceName.empty()) {
        diag.writef(msg::kNoDeviceName, passedSection.c_str());
        deviceName = kova::text::utf8ToAnsi(msg::kDefaultDeviceName);
    }
    // The name is cut to 50 bytes on character boundaries, and the message reports the cut name.
    if (deviceName.size() > kMaxDeviceNameLength) {
        deviceName = std::string(
            cutToCharacters(deviceName, kMaxDeviceNameLength, kova::text::ansiCodePage()));
        diag.writef(msg::kDeviceNameTooLong, deviceName.c_str(), passedSection.c_str());
    }
    deviceName = lower(deviceName);
    const LogSectionConfig& section = config_.section(lower(sectionName));
    Registration registration;
    registration.primary = writerFor(section, section.fileName);
    registration.primary->addClient(client, deviceName);
    // Each further file gets a key of its own. If FileName1 names the same file as FileName, that
    // writer holds two clients, and closeLog removes both.
    for (const auto* further : {&section.fileName1, &section.fileName2}) {
        if (!*further) continue;
        auto writer = writerFor(section, **further);
        const ClientKey key = newClientKey();
        writer->addClient(key, deviceName);
        registration.further.emplace_back(key, std::move(writer));
    }
    registration.device = std::move(deviceName);
    registration.section = lower(sectionName);
    clients_.emplace(client, std::move(registration));
    return true;
}

// The lookup, the record and the enqueueing all happen under the shared lock: calls that log
// never wait for each other here, and a closing client (which takes the lock alone) ends its
// writers only after the records already on their way are queued.
template <class MakeData>
bool LogManager::deliver(ClientKey client, int priority, int catalog, bool binary, bool raw,
                         const MakeData& makeData) {
    std::shared_lock lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    const Registration& registration = it->second;
    const LogSectionConfig& config = registration.primary->config();
    // A record below the trace level is dropped but counts as success.
    if (!passesTraceLevel(config.logTraceLevel, priority)) return true;
    try {
        LogRecord record;
        record.binary = binary;
        // Debug mode forces catalogue 0, so each record is written at once.
        record.catalog = config.debugMode ? 0 : catalog;
        record.stamp(context_.clock->now());
        record.device = registration.device;
        record.priority = priority;
        record.raw = raw;
        record.data = makeData(config.maxLogLength);
        // A writer whose queue is full refuses the record (and says so in the diagnostic file);
        // the client then learns that not every copy was taken. The journal gets a copy of what
        // went into a file.
        bool accepted = true;
        bool taken = false;
        // taken tells whether any writer queued the record. accepted tells whether every writer
        // tried queued it. With no enabled writer, the call returns true and the journal gets
        // nothing.
        const auto take = [&](bool ok) {
            taken = taken || ok;
            accepted = ok && accepted;
        };
        for (const auto& [key, writer] : registration.further)
            if (writer->enabled()) take(writer->enqueue(record));
        if (registration.primary->enabled())
            take(journal_ ? registration.primary->enqueue(record)
                          : registration.primary->enqueue(std::move(record)));
        if (journal_ && taken) journal_->forward(record, registration.section);
        return accepted;
    } catch (const std::bad_alloc&) {
        context_.diagnostics->write(msg::kOutOfMemory);
        return false;
    }
    return true;
}

bool LogManager::logText(ClientKey client, std::string_view text, int priority, int catalog,
                         bool raw) {
    // Cuts at the byte count. For example, maxLogLength 300 and a 500-byte text give 300 bytes
    // plus "## TRUNCATION", 313 bytes.
    return deliver(client, priority, catalog, false, raw, [&](int maxLength) {
        const auto max = static_cast<std::size_t>(maxLength);
        if (text.size() <= max) return std::string(text);
        std::string data(text.substr(0, max));
        data += kTruncationMark;
        return data;
    });
}

bool LogManager::logBinary(ClientKey client, std::span<const std::uint8_t> bytes, int priority,
                           int catalog, bool raw) {
    // Only the first max input bytes are dumped. The mark needs its own line end, since the dump's
    // lines end themselves.
    return deliver(client, priority, catalog, true, raw, [&](int maxLength) {
        const auto max = static_cast<std::size_t>(maxLength);
        const int codePage = kova::text::ansiCodePage();
        if (bytes.size() <= max) return hexDump(bytes, codePage);
        std::string data = hexDump(bytes.first(max), codePage);
        data += kTruncationMark;
        data += '\n';
        return data;
    });
}

bool LogManager::closeLog(ClientKey client) {
    // Writers left without clients end after the lock is released, in the background: their
    // last batch may have to wait for a file mutex another process holds.
    std::vector<std::shared_ptr<LogFileWriter>> ending;
    {
        std::unique_lock lock(mutex_);
        auto it = clients_.find(client);
        if (it == clients_.end()) return false;
        Registration registration = std::move(it->second);
        clients_.erase(it);
        std::vector<std::pair<ClientKey, std::shared_ptr<LogFileWriter>>> keys;
        keys.emplace_back(client, std::move(registration.primary));
        for (auto& further : registration.further) keys.push_back(std::move(further));
        for (auto& [key, writer] : keys) {
            // Wakes each writer so the closing client's queued records go out promptly.
            writer->wake();
            if (writer->removeClient(key)) continue;
            // The table is keyed by path, so the writer is found by pointer. Erasing it means a
            // later initLog for that file creates a new writer.
            for (auto w = writers_.begin(); w != writers_.end(); ++w)
                if (w->second == writer) {
                    writers_.erase(w);
                    break;
                }
            ending.push_back(std::move(writer));
        }
    }
    // Runs outside mutex_, so logging calls are not held up by a writer that ends.
    for (auto& writer : ending) retire(std::move(writer));
    return true;
}

void LogManager::writeAll() {
    std::shared_lock lock(mutex_);
    for (auto& [path, writer] : writers_) writer->wake();
}

bool LogManager::isRegistered(ClientKey client) const {
    std::shared_lock lock(mutex_);
    return clients_.count(client) != 0;
}

int LogManager::registrationCount() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(clients_.size());
}

std::shared_ptr<LogFileWriter> LogManager::writerOf(std::string_view fileName) const {
    std::shared_lock lock(mutex_);
    // The transparent comparator lets a string_view find the key without building a string.
    auto it = writers_.find(fileName);
    return it == writers_.end() ? nullptr : it->second;
}

}  // namespace annalist
