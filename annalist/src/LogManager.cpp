// Registration, routing and closing of log clients.
#include "LogManager.h"

#include <new>

#include "HexDump.h"
#include "Messages.h"
#include "kova/text.h"

namespace annalist {
namespace {

std::string lower(std::string_view s) {
    return kova::text::foldAsciiCase(s, kova::text::ansiCodePage());
}

}  // namespace

std::string_view cutToCharacters(std::string_view text, std::size_t maxBytes, int codePage) {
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
        if (i + len > maxBytes) break;
        i += len;
        end = i;
    }
    return text.substr(0, end);
}

LogManager::LogManager(LogConfig config, WriterContext context)
    : config_(std::move(config)), context_(std::move(context)) {}

LogManager::~LogManager() = default;

ClientKey LogManager::newClientKey() {
    return nextKey_.fetch_add(1, std::memory_order_relaxed);
}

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
    std::lock_guard lock(mutex_);
    if (clients_.count(client)) {
        diag.writef(msg::kAlreadyInitialised, passedSection.c_str());
        return false;
    }
    if (registrations_ >= kMaxRegistrations) {
        diag.writef(msg::kTooManyClients, kMaxRegistrations);
        return false;
    }
    std::string deviceName(device);
    if (deviceName.empty()) {
        diag.writef(msg::kNoDeviceName, passedSection.c_str());
        deviceName = kova::text::utf8ToAnsi(msg::kDefaultDeviceName);
    }
    if (deviceName.size() > kMaxDeviceNameLength) {
        deviceName = std::string(
            cutToCharacters(deviceName, kMaxDeviceNameLength, kova::text::ansiCodePage()));
        diag.writef(msg::kDeviceNameTooLong, deviceName.c_str(), passedSection.c_str());
    }
    deviceName = lower(deviceName);
    const LogSectionConfig& section = config_.section(lower(sectionName));

    auto primary = writerFor(section, section.fileName);
    primary->addClient(client, deviceName);
    clients_[client] = primary;
    for (const auto* further : {&section.fileName1, &section.fileName2}) {
        if (!*further) continue;
        auto writer = writerFor(section, **further);
        const ClientKey key = newClientKey();
        writer->addClient(key, deviceName);
        clients_[key] = writer;
        furtherKeys_[client].push_back(key);
    }
    ++registrations_;
    return true;
}

bool LogManager::routeOf(ClientKey client, Route* route) const {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return false;
    route->primary = it->second;
    if (auto f = furtherKeys_.find(client); f != furtherKeys_.end())
        for (ClientKey key : f->second)
            if (auto w = clients_.find(key); w != clients_.end())
                route->further.push_back(w->second);
    return true;
}

bool LogManager::deliver(ClientKey client, int priority, int catalog, bool binary, bool raw,
                         const std::function<std::string(int maxLength)>& makeData) {
    Route route;
    if (!routeOf(client, &route)) return false;
    const LogSectionConfig& config = route.primary->config();
    if (!passesTraceLevel(config.logTraceLevel, priority)) return true;
    try {
        LogRecord record;
        record.binary = binary;
        record.catalog = config.debugMode ? 0 : catalog;
        record.stamp(context_.clock->now());
        record.device = route.primary->deviceName(client);
        record.priority = priority;
        record.raw = raw;
        record.data = makeData(config.maxLogLength);
        for (const auto& writer : route.further)
            if (writer->enabled()) writer->enqueue(record);
        if (route.primary->enabled()) route.primary->enqueue(std::move(record));
    } catch (const std::bad_alloc&) {
        context_.diagnostics->write(msg::kOutOfMemory);
        return false;
    }
    return true;
}

bool LogManager::logText(ClientKey client, std::string_view text, int priority, int catalog,
                         bool raw) {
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
    // Writers left without clients end after the lock is released: ending writes their queue.
    std::vector<std::shared_ptr<LogFileWriter>> ending;
    {
        std::lock_guard lock(mutex_);
        if (!clients_.count(client)) return false;
        std::vector<ClientKey> keys{client};
        if (auto f = furtherKeys_.find(client); f != furtherKeys_.end())
            keys.insert(keys.end(), f->second.begin(), f->second.end());
        for (ClientKey key : keys) {
            auto it = clients_.find(key);
            if (it == clients_.end()) continue;
            std::shared_ptr<LogFileWriter> writer = std::move(it->second);
            clients_.erase(it);
            writer->wake();
            if (writer->removeClient(key)) continue;
            for (auto w = writers_.begin(); w != writers_.end(); ++w)
                if (w->second == writer) {
                    writers_.erase(w);
                    break;
                }
            ending.push_back(std::move(writer));
        }
        furtherKeys_.erase(client);
        --registrations_;
    }
    return true;
}

void LogManager::writeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [path, writer] : writers_) writer->wake();
}

bool LogManager::isRegistered(ClientKey client) const {
    std::lock_guard lock(mutex_);
    return clients_.count(client) != 0;
}

int LogManager::registrationCount() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

std::shared_ptr<LogFileWriter> LogManager::writerOf(std::string_view fileName) const {
    std::lock_guard lock(mutex_);
    auto it = writers_.find(fileName);
    return it == writers_.end() ? nullptr : it->second;
}

}  // namespace annalist
