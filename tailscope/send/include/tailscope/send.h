// Sending live records to the running viewer of this user, over the viewer's local socket.
// The call returns once the viewer has handled the record (shown, filtered out or ignored while
// paused), so a record is never lost in a queue between the two programs.
#pragma once

#include <filesystem>
#include <string_view>

#include "tailscope/LiveLogRecord.h"

namespace tailscope {

enum class SendResult {
    Handled = 0,   // the viewer took the record
    NoViewer = 1,  // no viewer of this user is listening
    Failed = 2,    // the viewer refused the connection or broke it before answering
};

// The socket of this user's viewer: $XDG_RUNTIME_DIR/tailscope/live, or /tmp/tailscope-UID/live
// when the runtime folder is not set. The folder is the user's own (0700).
std::filesystem::path liveSocketPath();

// Sends one record and waits for the viewer's answer.
SendResult sendLiveRecord(const LiveLogRecord& record);

// Sends a record stamped with the current local date ("%04d-%02d-%02d") and time
// ("%02d:%02d:%02d").
SendResult sendLiveRecord(std::string_view level, std::string_view device,
                          std::string_view message);

// The answer byte the viewer writes back for each payload.
inline constexpr char kAnswerHandled = 0;
inline constexpr char kAnswerRejected = 1;

}  // namespace tailscope

// The same call for C programs: 0 handled, 1 no viewer, 2 failed.
extern "C" int tailscope_send(const char* level, const char* device, const char* message);
