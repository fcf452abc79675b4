// Where forwarded records go: one journal entry is a list of "FIELD=value" strings (values may
// hold any bytes, line ends included). The server's form hands them to the system journal
// through libsystemd; tests put their own form behind the same interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace annalist {

using JournalFields = std::vector<std::string>;

class JournalTransport {
  public:
    virtual ~JournalTransport() = default;
    // 0 when the entry was handed over, else an errno value. May block (a journal that does
    // not read): JournalForwarder calls it only from its own thread.
    virtual int send(const JournalFields& fields) = 0;
};

// The system journal (sd_journal_sendv).
std::unique_ptr<JournalTransport> systemJournal();

}  // namespace annalist
