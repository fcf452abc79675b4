// The command line of linkhost-cli: one link, described once, and the commands to run on it in
// order. Parsing only; nothing here touches the server.
//
//   linkhost-cli LINK [--json] COMMAND [ARGS] [-- COMMAND [ARGS]]...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkhost::cli {

enum class LinkKind { Com, Board, Tcp };
enum class Flow { None, RtsCts, XonXoff };

// The link as the command line describes it, defaults filled in for its kind.
struct LinkOptions {
    LinkKind kind = LinkKind::Com;
    int port = 0;     // --com N, or --board N: the PC port the board is on
    int channel = 0;  // --board: the channel on the board
    std::int32_t baud = 9600;
    int bits = 8;
    int parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    // COM: the record's StopBits (0 one, 1 one and a half, 2 two); board: 1 or 2 stop bits.
    int stop = 0;
    Flow flow = Flow::None;
    std::string host;       // --tcp HOST:PORT
    int remotePort = 0;     // --tcp HOST:PORT
    int listenPort = 0;     // --listen PORT; 0: the link does not listen
    std::int32_t mode = 0;  // --mode M
};

enum class CommandKind { Send, SendText, Recv, Xfer, Listen, Config, Escape, Cancel };

struct Command {
    CommandKind kind = CommandKind::Config;
    std::string name;                // as the user typed it: "send", "xfer"...
    std::vector<std::uint8_t> data;  // send, send-text, xfer
    int length = 0;                  // recv, xfer: the most bytes to receive
    int timeoutMs = 2000;            // recv, xfer; -1 waits without limit
    bool exclusive = false;          // xfer --exclusive
    int seconds = -1;                // listen --seconds; -1 listens until SIGINT or SIGTERM
    int escapeCode = 0;              // escape: 1 SETXOFF ... 9 CLRBREAK
};

struct Invocation {
    LinkOptions link;
    bool json = false;
    std::vector<Command> commands;
};

// Reads the arguments after the program name. A bad command line gives nullopt and the reason
// in `error` (one line, without the usage text).
class CommandLine {
  public:
    static std::optional<Invocation> parse(const std::vector<std::string>& args,
                                           std::string* error);
};

// The usage text, for standard error after a bad command line.
extern const char kUsage[];

// The largest block one recv or xfer asks for.
inline constexpr int kMaxReceive = 1 << 20;

}  // namespace linkhost::cli
