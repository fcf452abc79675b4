// The sender side of the live socket: one SOCK_SEQPACKET connection per record, the record as one
// packet, then one answer byte from the viewer once it has handled the record.
#include "tailscope/send.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kova/unique_fd.h"

namespace tailscope {

// The runtime folder is used only when the variable is set and starts with '/'; an unset, empty or
// relative value falls back to the per-user folder under /tmp named by the effective uid.
std::filesystem::path liveSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / "tailscope" / "live";
    return std::filesystem::path("/tmp") / ("tailscope-" + std::to_string(geteuid())) / "live";
}

SendResult sendLiveRecord(const LiveLogRecord& record) {
    const std::string path = liveSocketPath().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path of that length or longer is reported
    // as NoViewer instead of being cut.
    if (path.size() >= sizeof addr.sun_path) return SendResult::NoViewer;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // UniqueFd closes the socket on every return below.
    kova::fs::UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s) return SendResult::Failed;
    // ENOENT means there is no socket file, and ECONNREFUSED means a socket file with nobody
    // listening; both count as no viewer. Any other error, such as a refused permission, is
    // Failed.
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return errno == ENOENT || errno == ECONNREFUSED ? SendResult::NoViewer : SendResult::Failed;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of SIGPIPE. On
        // a seqpacket socket anything short of the whole record counts as Failed.
        sent = ::send(s.get(), &record, sizeof record, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof record)) return SendResult::Failed;
    char answer = 0;
    ssize_t got;
    do {
        // Blocks until the viewer writes its answer. A closed connection (0) or a rejecting answer
        // both give Failed.
        got = ::recv(s.get(), &answer, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 1 && answer == kAnswerHandled ? SendResult::Handled : SendResult::Failed;
}

SendResult sendLiveRecord(std::string_view level, std::string_view device,
                          std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned tm, so concurrent callers do not share a static buffer. The
    // 48-byte buffers hold any int the formats can print, and makeLiveRecord cuts the texts to
    // their fields.
    localtime_r(&now, &local);
    char date[48];
    char time[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return sendLiveRecord(makeLiveRecord(level, date, time, device, message));
}

}  // namespace tailscope

extern "C" int tailscope_send(const char* level, const char* device, const char* message) {
    // Null pointers become empty strings. The enum values 0, 1 and 2 are returned as the C call's
    // codes.
    return static_cast<int>(tailscope::sendLiveRecord(level ? level : "", device ? device : "",
                                                      message ? message : ""));
}
