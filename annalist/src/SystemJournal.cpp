// The system journal through libsystemd.
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cerrno>

#include "JournalTransport.h"

namespace annalist {
namespace {

// Where journald listens (libsystemd's own, fixed path).
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

class SystemJournal final : public JournalTransport {
  public:
    int send(const JournalFields& fields) override {
        // libsystemd reports success when no journal runs (it drops the entry silently): ask
        // first, so a machine without one shows up as a failure like any other.
        struct stat st {};
        if (::stat(kJournalSocket, &st) != 0) return errno;
        if (!S_ISSOCK(st.st_mode)) return ENOTSOCK;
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
