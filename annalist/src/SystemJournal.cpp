// The system journal through libsystemd.
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include "JournalTransport.h"

namespace annalist {
namespace {

class SystemJournal final : public JournalTransport {
  public:
    int send(const JournalFields& fields) override {
        std::vector<iovec> parts;
        parts.reserve(fields.size());
        for (const std::string& f : fields)
            parts.push_back({const_cast<char*>(f.data()), f.size()});
        const int r = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
        return r < 0 ? -r : 0;
    }
};

}  // namespace

std::unique_ptr<JournalTransport> systemJournal() {
    return std::make_unique<SystemJournal>();
}

}  // namespace annalist
