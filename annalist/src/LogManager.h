// The one log manager of a server process: the configuration, the writer per distinct file,
// the client registrations and the routing of each accepted record to its writers. The
// component object (Annalist) converts its arguments and calls in here; nothing here knows
// about BSTRs or VARIANTs.
//
// Thread-safety: every function may be called from any thread. The registration and writer
// tables are guarded by mutex_, shared by the calls that log (they only look up) and taken
// alone by registration and closing; writers lock their own queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "JournalForwarder.h"
#include "LogConfig.h"
#include "LogFileWriter.h"

namespace annalist {

inline constexpr int kMaxRegistrations = 64;
// How much longer than the file-mutex time-out the end of the manager waits for its writers.
inline constexpr std::uint32_t kExitMarginMs = 5000;

class LogManager {
  public:
    // `journal`: where records also go, besides their files (none: only the files).
    LogManager(LogConfig config, WriterContext context,
               std::shared_ptr<JournalForwarder> journal = nullptr);
    // Ends the writers (finishWriters).
    ~LogManager();
    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // A new key for one client object (unique for the life of the process).
    ClientKey newClientKey();

    // Texts are in the ANSI code page. Each call returns whether it succeeded; the reasons of
    // failures go to the diagnostic file.
    bool initLog(ClientKey client, std::string_view section, std::string_view device);
    // `raw`: written without the line header.
    bool logText(ClientKey client, std::string_view text, int priority, int catalog, bool raw);
    bool logBinary(ClientKey client, std::span<const std::uint8_t> bytes, int priority, int catalog,
                   bool raw);
    // Does not wait for the writes: writers left without clients write their queues and end
    // in the background (LogManager's destruction waits for them).
    bool closeLog(ClientKey client);
    // Wakes every writer; does not wait for the writes.
    void writeAll();
    // The end of the server: every registration ends, and every writer, registered or closed,
    // writes what it holds. Waits for them at most the file-mutex time-out and kExitMarginMs
    // more; a writer still busy then (a disk that does not answer) is left running and never
    // freed, since the process is ending. Calls that log afterwards fail as unregistered.
    void finishWriters();

    bool isRegistered(ClientKey client) const;
    int registrationCount() const;
    const LogConfig& config() const { return config_; }
    const DiagnosticLog& diagnostics() const { return *context_.diagnostics; }
    // The writer of a configured file path (lower case), if one exists.
    std::shared_ptr<LogFileWriter> writerOf(std::string_view fileName) const;

  private:
    // One client's registration: its writers and its device name, all a record needs.
    struct Registration {
        std::shared_ptr<LogFileWriter> primary;
        std::vector<std::pair<ClientKey, std::shared_ptr<LogFileWriter>>> further;  // FileName1/2
        std::string device;
        std::string section;  // as the client named it, lower case
    };

    template <class MakeData>
    bool deliver(ClientKey client, int priority, int catalog, bool binary, bool raw,
                 const MakeData& makeData);
    std::shared_ptr<LogFileWriter> writerFor(const LogSectionConfig& section,
                                             const std::string& fileName);  // mutex_ held
    // Keeps an ending writer until its thread has ended, dropping those that have.
    void retire(std::shared_ptr<LogFileWriter> writer);

    const LogConfig config_;
    const WriterContext context_;
    const std::shared_ptr<JournalForwarder> journal_;
    std::atomic<ClientKey> nextKey_{1};

    mutable std::shared_mutex mutex_;
    std::map<std::string, std::shared_ptr<LogFileWriter>, std::less<>> writers_;  // by file path
    std::map<ClientKey, Registration> clients_;  // registered clients by key

    std::mutex retiredMutex_;
    std::vector<std::shared_ptr<LogFileWriter>> retired_;  // guarded by retiredMutex_
};

// The first `maxBytes` bytes of ANSI text, never ending inside a multi-byte character.
std::string_view cutToCharacters(std::string_view text, std::size_t maxBytes, int codePage);

}  // namespace annalist
