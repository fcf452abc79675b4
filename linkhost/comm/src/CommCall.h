// What the Comm sources share privately: the source name of their error reports, the guard of a
// running data call, and the copying of pcExtern into records handed out.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "linkhost/comm/Comm.h"

namespace linkhost {

inline constexpr char kCommSource[] = "Comm";

// Counts a data call while it runs (Comm::Release compares the count with the references
// left). `orphaned` is true once the object's client has gone: the call is not started.
class Comm::DataCall {
  public:
    explicit DataCall(Comm& comm) : m_comm(comm) {
        m_comm.m_callsRunning.fetch_add(1);
        m_orphaned = m_comm.m_orphaned.load();
    }
    ~DataCall() { m_comm.m_callsRunning.fetch_sub(1); }
    DataCall(const DataCall&) = delete;
    DataCall& operator=(const DataCall&) = delete;
    bool orphaned() const { return m_orphaned; }

  private:
    Comm& m_comm;
    bool m_orphaned = false;
};

// A copy of `text` for a record handed out, allocated as the interface says (std::malloc), or
// null.
inline char* CopyExtern(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Keeps pcExtern of `record` in `storage` and points the record at it (null stays null).
template <class Record>
void KeepExtern(Record& record, const char* text, std::string& storage) {
    if (text == nullptr) {
        storage.clear();
        record.pcExtern = nullptr;
        return;
    }
    storage.assign(text);
    record.pcExtern = storage.data();
}

}  // namespace linkhost
