// Forwards the records the server writes to the system journal as well, with structured fields,
// so that the journal's own forwarding carries them to a fleet's collector. The log files stay
// the record: the journal gets a copy when it can take one.
//
// Records are queued (at most maxQueued) and sent by a thread of the forwarder's own, so a
// journal that is slow, full or gone never makes a client call or a writer wait. A failing send
// or a full queue is counted and written to the diagnostic file once per episode, never once per
// record.
//
// Thread-safety: forward() and counts() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "DiagnosticLog.h"
#include "JournalTransport.h"
#include "LogRecord.h"

namespace annalist {

inline constexpr std::string_view kJournalIdentifier = "annalist";
inline constexpr std::size_t kJournalMaxQueued = 10000;
// How long the end of the server waits for the last entries to reach the journal.
inline constexpr std::uint32_t kJournalFinishMs = 2000;

struct JournalCounts {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;   // the journal refused them
    std::uint64_t dropped = 0;  // the queue was full
};

class JournalForwarder {
  public:
    JournalForwarder(std::unique_ptr<JournalTransport> transport,
                     std::shared_ptr<const DiagnosticLog> diagnostics,
                     std::size_t maxQueued = kJournalMaxQueued);
    // finish(kJournalFinishMs).
    ~JournalForwarder();
    JournalForwarder(const JournalForwarder&) = delete;
    JournalForwarder& operator=(const JournalForwarder&) = delete;

    // Queues the journal entry of a record of a client registered under `section`.
    void forward(const LogRecord& record, std::string_view section);
    // Sends what is queued and ends the thread, waiting at most `timeoutMs`; a thread still
    // inside the journal then is left to end with the process. Later forward() calls are
    // dropped. Only the first call waits.
    void finish(std::uint32_t timeoutMs);

    JournalCounts counts() const;

    // The entry of one record: MESSAGE (the text, or the hex dump, in UTF-8), PRIORITY (syslog:
    // 3 error, 4 warning, 6 information), SYSLOG_IDENTIFIER, ANNALIST_DEVICE, ANNALIST_LEVEL
    // (ERROR, WARNING, INFO), ANNALIST_SECTION and ANNALIST_CATALOGUE.
    static JournalFields fieldsOf(const LogRecord& record, std::string_view section);

  private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace annalist
