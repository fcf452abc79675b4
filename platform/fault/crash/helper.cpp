// The helper's loop. It runs in a healthy single-threaded process of its own, so it may
// allocate, use libdw and write files freely; it sees the faulting process only through the
// kernel (/proc/PID, process_vm_readv), and its files land in that process's current directory.
#include "helper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "core_dump.h"
#include "fault_snapshot.h"
#include "kova/replace_file.h"
#include "process_image.h"
#include "report_text.h"

namespace kova::fault::crash {
namespace {

void appendTo(const std::string& path, int flags, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | flags, 0600);
    if (fd < 0) return;  // no report: nothing else can be done from here
    (void)kova::fs::writeAll(fd, text);
    ::close(fd);
}

void reportUnhandled(const FaultSnapshot& s, const HelperSettings& settings) {
    if (settings.reportPath.empty()) return;
    ProcessImage image(s.pid);
    // Write-through: the process is about to end and the report must outlive it.
    appendTo(settings.reportPath, O_SYNC, unhandledReport(s, image));
}

void reportCaught(const FaultSnapshot& s) {
    const std::string cwd = "/proc/" + std::to_string(s.pid) + "/cwd/";
    const LocalStamp t = localStamp(s);
    char name[64];
    std::snprintf(name, sizeof name, "%04d.%02d.%02d-%02d_%02d_%02d_%03d.dmp", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    ProcessImage image(s.pid);
    writeCoreDump(cwd + name, image, s);
    appendTo(cwd + "except.txt", 0, caughtReport(s, image));
}

}  // namespace

void runHelper(int channel, const HelperSettings& settings) {
    for (;;) {
        FaultSnapshot snapshot;
        const ssize_t n = ::recv(channel, &snapshot, sizeof snapshot, 0);
        if (n == 0) ::_exit(0);
        if (n != static_cast<ssize_t>(sizeof snapshot)) {
            if (n < 0 && errno == EINTR) continue;
            ::_exit(n < 0 ? 1 : 0);
        }
        snapshot.sourceFile[kMaxSourceName - 1] = '\0';
        try {
            if (snapshot.kind == ReportKind::unhandled)
                reportUnhandled(snapshot, settings);
            else
                reportCaught(snapshot);
        } catch (const std::exception&) {
            // Out of memory or the like: this report is lost, the faulting thread goes on.
        }
        const char done = 1;
        (void)!::send(channel, &done, 1, MSG_NOSIGNAL);
    }
}

}  // namespace kova::fault::crash
