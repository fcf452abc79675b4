// Parsing linkhost-cli's arguments: link options are gathered first and read once the link's
// kind is known (--parity and --stop mean different things for a COM port and a board channel),
// then the commands, separated by "--".
#include "CommandLine.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <set>

#include "kova/arguments.h"

namespace linkhost::cli {

// Usage text for the parser below. The same option name takes words on a COM link (--parity
// none|odd|...) but numbers on a board link (--parity 0-4), which is why the link's kind is
// settled before any option value is read.
const char kUsage[] =
    "usage: linkhost-cli LINK [--json] COMMAND [ARGS] [-- COMMAND [ARGS]]...\n"
    "LINK:  --com N [--baud B] [--parity none|odd|even|mark|space] [--bits 5-8] [--stop 1|1.5|2]"
    " [--flow none|rtscts|xonxoff]\n"
    "       --board N --channel C [--baud B] [--bits 5-8] [--parity 0-4] [--stop 1|2]"
    "    (N: the PC port the board is on)\n"
    "       --tcp HOST:PORT [--listen PORT] [--mode M]\n"
    "COMMAND: send HEX | send-text TEXT | recv LEN [--timeout MS]"
    " | xfer HEX LEN [--timeout MS] [--exclusive]\n"
    "         listen [--seconds S] | config | escape CODE | cancel\n";

namespace {

using Words = std::vector<std::string>;

// Wraps kova::args::parseInteger and narrows its result to int; a word that does not parse or lies
// outside [min, max] gives nullopt.
std::optional<int> number(const std::string& text, std::int64_t min, std::int64_t max) {
    const auto v = kova::args::parseInteger(text, min, max);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

// Gives the value 0-15 of one hex digit, in either case, or -1 for any other character; for
// example 'B' lowers to 'b' and gives 11.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Pairs of hex digits, blanks allowed between pairs ("4869", "48 69"); may be empty.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& text) {
    // An empty or all-blank text yields an empty vector, not a failure.
    std::vector<std::uint8_t> bytes;
    // The index moves by one over a blank and by two over a digit pair, so blanks may only sit
    // between pairs: "4 8" fails because '4' pairs with ' ', and an odd count such as "486" fails
    // because the last digit has no partner.
    for (std::size_t i = 0; i < text.size();) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit of the pair is the high nibble: "4f" gives 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    return bytes;
}

// An escape function by its number or its name, as the serial line knows them.
std::optional<int> escapeCode(const std::string& text) {
    static const char* const kNames[] = {"setxoff", "setxon",   "setrts",   "clrrts",  "setdtr",
                                         "clrdtr",  "resetdev", "setbreak", "clrbreak"};
    // A number is tried first, so "3" gives 3; any other word is matched by name without regard to
    // case, and the name at index i gives code i + 1 ("SetRTS" gives 3).
    if (const auto n = number(text, 1, 9)) return n;
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 9; ++i)
        if (lower == kNames[i]) return i + 1;
    return std::nullopt;
}

// The link options that take a value, and the kinds they belong to ("" for all serial kinds).
const std::map<std::string, std::string>& linkOptionKinds() {
    // Serves run(), which rejects any option missing from this map, and readLink(), which checks
    // that each given option fits the chosen link; "serial" fits both com and board.
    static const std::map<std::string, std::string> kinds{
        {"--com", "com"},       {"--board", "board"},   {"--tcp", "tcp"},     {"--baud", "serial"},
        {"--bits", "serial"},   {"--parity", "serial"}, {"--stop", "serial"}, {"--flow", "com"},
        {"--channel", "board"}, {"--listen", "tcp"},    {"--mode", "tcp"}};
    return kinds;
}

// Single-use parser: run() gathers the link options into given_, turns them into invocation_.link,
// then appends one Command per command group; every failure writes its reason to *error_.
class Parser {
  public:
    explicit Parser(std::string* error) : error_(error) {}

    // Example: "--com 3 --baud 9600 send 41 -- recv 2" leaves given_ holding --com and --baud and
    // yields two commands, send [41] and recv [2].
    std::optional<Invocation> run(const Words& args) {
        std::size_t i = 0;
        // Leading words are link options until the first word not starting with "--" or a bare
        // "--"; options after that word belong to the commands. A bare "--" right after the link
        // options reaches the command loop as an empty command and fails.
        for (; i < args.size() && args[i].rfind("--", 0) == 0 && args[i] != "--"; ++i) {
            const std::string& option = args[i];
            if (option == "--json") {
                if (invocation_.json) return fail("--json given twice");
                invocation_.json = true;
                continue;
            }
            if (!linkOptionKinds().count(option)) return fail("unknown option " + option);
            if (i + 1 >= args.size()) return fail(option + " needs a value");
            // The following word is taken as the value even when it starts with "--", so "--baud
            // --json" makes "--json" the baud text, which readLink then rejects as not a number.
            if (!given_.emplace(option, args[++i]).second) return fail(option + " given twice");
        }
        // Link errors are reported before the check for a missing command.
        if (!readLink()) return std::nullopt;
        if (i == args.size()) return fail("no command given");
        Words words;
        // The loop runs one step past the end, and that extra step acts as a closing separator so
        // the last command is read; a trailing "--" therefore gives an empty-command error.
        for (; i <= args.size(); ++i) {
            if (i < args.size() && args[i] != "--") {
                words.push_back(args[i]);
                continue;
            }
            if (words.empty()) return fail("an empty command between \"--\" separators");
            if (!readCommand(words)) return std::nullopt;
            words.clear();
        }
        return invocation_;
    }

  private:
    // Both fail() and bad() write through error_ without a check, so the error pointer passed to
    // parse must not be null.
    std::nullopt_t fail(const std::string& why) {
        *error_ = why;
        return std::nullopt;
    }

    bool bad(const std::string& why) {
        *error_ = why;
        return false;
    }

    // Returns a pointer into given_, or nullptr when the option was not given.
    const std::string* value(const std::string& option) const {
        const auto it = given_.find(option);
        return it == given_.end() ? nullptr : &it->second;
    }

    // Reads an integer option into `out` when given; false (with the reason) when it is bad.
    bool integer(const std::string& option, std::int64_t min, std::int64_t max, int* out) {
        const std::string* text = value(option);
        if (!text) return true;
        const auto v = number(*text, min, max);
        if (!v)
            return bad(option + " needs a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", not \"" + *text + "\"");
        *out = *v;
        return true;
    }

    bool readLink() {
        LinkOptions& link = invocation_.link;
        // The double negation turns each pointer into 0 or 1, so kinds counts how many of the
        // three link options were given.
        const int kinds = !!value("--com") + !!value("--board") + !!value("--tcp");
        if (kinds != 1) return bad("give exactly one link: --com N, --board N or --tcp HOST:PORT");
        std::string kind = value("--com") ? "com" : value("--board") ? "board" : "tcp";
        link.kind = kind == "com"     ? LinkKind::Com
                    : kind == "board" ? LinkKind::Board
                                      : LinkKind::Tcp;
        // given_ also holds the link's own option, such as --com, whose owner matches the kind;
        // --baud on a --tcp link is rejected here.
        for (const auto& [option, text] : given_) {
            const std::string& owner = linkOptionKinds().at(option);
            const bool fits = owner == kind || (owner == "serial" && kind != "tcp");
            if (!fits) return bad(option + " does not apply to a --" + kind + " link");
        }
        if (kind == "tcp") return readTcp();
        // Builds "--com" or "--board", so the PC port number N must be 1 to 255 for both kinds.
        if (!integer("--" + kind, 1, 255, &link.port) ||
            !integer("--baud", 1, INT32_MAX, &link.baud) || !integer("--bits", 5, 8, &link.bits))
            return false;
        if (kind == "board") {
            if (!value("--channel")) return bad("--board needs --channel C");
            // A board link gets 1 stop bit unless --stop is given.
            link.stop = 1;
            return integer("--channel", 0, 12, &link.channel) &&
                   integer("--parity", 0, 4, &link.parity) && integer("--stop", 1, 2, &link.stop);
        }
        return readComWords();
    }

    // The COM port's parity, stop bits and flow control, by name.
    bool readComWords() {
        LinkOptions& link = invocation_.link;
        // Each option stores the index of its word, not the word's value: parity "even" gives 2,
        // stop "1.5" gives 1 and "2" gives 2, flow "rtscts" gives 1.
        static const Words kParity{"none", "odd", "even", "mark", "space"};
        static const Words kStop{"1", "1.5", "2"};
        static const Words kFlow{"none", "rtscts", "xonxoff"};
        const auto pick = [this](const char* option, const Words& names, int* out) {
            const std::string* text = value(option);
            if (!text) return true;
            for (std::size_t n = 0; n < names.size(); ++n)
                if (*text == names[n]) {
                    *out = static_cast<int>(n);
                    return true;
                }
            std::string list;
            // Joins the accepted words into "none|odd|even|mark|space" for the message.
            for (const auto& name : names) list += (list.empty() ? "" : "|") + name;
            return bad(std::string(option) + " needs " + list + ", not \"" + *text + "\"");
        };
        // pick() writes an int, so flow is read into a plain int and cast to Flow only once it is
        // known to be valid.
        int flow = 0;
        if (!pick("--parity", kParity, &link.parity) || !pick("--stop", kStop, &link.stop) ||
            !pick("--flow", kFlow, &flow))
            return false;
        link.flow = static_cast<Flow>(flow);
        return true;
    }

    bool readTcp() {
        LinkOptions& link = invocation_.link;
        // readLink() calls this only for a tcp link, and that kind requires --tcp, so the pointer
        // is not null here.
        const std::string& peer = *value("--tcp");
        const std::size_t colon = peer.rfind(':');
        // The address travels in a 50-byte field with its terminator.
        if (colon == std::string::npos || colon == 0 || colon > 49)
            return bad("--tcp needs HOST:PORT with a host of 1 to 49 characters, not \"" + peer +
                       "\"");
        link.host = peer.substr(0, colon);
        // An empty or non-numeric text after the colon fails here.
        const auto port = number(peer.substr(colon + 1), 1, 65535);
        if (!port) return bad("--tcp needs a port from 1 to 65535, not \"" + peer + "\"");
        link.remotePort = *port;
        return integer("--listen", 1, 65535, &link.listenPort) &&
               integer("--mode", 0, INT32_MAX, &link.mode);
    }

    // One command and its arguments; options of the command may come anywhere among them.
    bool readCommand(const Words& words) {
        // run() never passes an empty group, so words[0] is the command's name.
        Command c;
        c.name = words[0];
        Words positional;
        std::set<std::string> seen;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            // Only words starting with "--" are treated as options, so the value after --timeout
            // may be "-1" and positional words may start with one dash.
            if (w.rfind("--", 0) != 0) {
                positional.push_back(w);
                continue;
            }
            // A repeated option is caught before the check of whether the command accepts it.
            if (!seen.insert(w).second) return bad(c.name + ": " + w + " given twice");
            const bool takesValue = w == "--timeout" || w == "--seconds";
            const bool allowed = (w == "--timeout" && (c.name == "recv" || c.name == "xfer")) ||
                                 (w == "--exclusive" && c.name == "xfer") ||
                                 (w == "--seconds" && c.name == "listen");
            if (!allowed) return bad(c.name + ": unknown option " + w);
            // --exclusive is the only allowed option that takes no value, so reaching this point
            // means it was given.
            if (!takesValue) {
                c.exclusive = true;
                continue;
            }
            if (i + 1 >= words.size()) return bad(c.name + ": " + w + " needs a value");
            const std::string& text = words[++i];
            // --timeout takes -1 or more; --seconds is capped at INT32_MAX / 1000, so S * 1000
            // stays within INT32_MAX.
            const auto v =
                w == "--timeout" ? number(text, -1, INT32_MAX) : number(text, 0, INT32_MAX / 1000);
            if (!v)
                return bad(c.name + ": " + w + " needs " +
                           (w == "--timeout" ? "milliseconds (-1: no limit)" : "seconds") +
                           ", not \"" + text + "\"");
            (w == "--timeout" ? c.timeoutMs : c.seconds) = *v;
        }
        if (!readPositional(c, positional)) return false;
        invocation_.commands.push_back(std::move(c));
        return true;
    }

    bool readPositional(Command& c, const Words& args) {
        // Maps each command name to its kind and its exact number of positional arguments.
        static const std::map<std::string, std::pair<CommandKind, std::size_t>> kCommands{
            {"send", {CommandKind::Send, 1}},     {"send-text", {CommandKind::SendText, 1}},
            {"recv", {CommandKind::Recv, 1}},     {"xfer", {CommandKind::Xfer, 2}},
            {"listen", {CommandKind::Listen, 0}}, {"config", {CommandKind::Config, 0}},
            {"escape", {CommandKind::Escape, 1}}, {"cancel", {CommandKind::Cancel, 0}}};
        const auto it = kCommands.find(c.name);
        if (it == kCommands.end()) return bad("unknown command \"" + c.name + "\"");
        c.kind = it->second.first;
        // c.kind is set before the count is checked, but on a failure the command is discarded
        // anyway.
        if (args.size() != it->second.second)
            return bad(c.name + " takes " + std::to_string(it->second.second) + " argument" +
                       (it->second.second == 1 ? "" : "s") + ", not " +
                       std::to_string(args.size()));
        switch (c.kind) {
            case CommandKind::Send:
            // xfer reads its HEX here and then falls through to the LEN case, which reads
            // args.back(), its second word; "xfer 0102 8" gives data {1, 2} and length 8. For
            // recv, args.back() is its only word.
            case CommandKind::Xfer: {
                const auto bytes = hexBytes(args[0]);
                if (!bytes) return bad(c.name + ": not hexadecimal bytes: \"" + args[0] + "\"");
                c.data = *bytes;
                if (c.kind == CommandKind::Send) break;
                [[fallthrough]];
            }
            case CommandKind::Recv: {
                const auto length = number(args.back(), 1, kMaxReceive);
                if (!length)
                    return bad(c.name + ": LEN must be from 1 to " + std::to_string(kMaxReceive) +
                               ", not \"" + args.back() + "\"");
                c.length = *length;
                break;
            }
            case CommandKind::SendText:
                // The text's bytes are copied as they are, with no terminator added.
                c.data.assign(args[0].begin(), args[0].end());
                break;
            case CommandKind::Escape: {
                const auto code = escapeCode(args[0]);
                if (!code)
                    return bad(
                        "escape: CODE must be 1-9 or setxoff|setxon|setrts|clrrts|setdtr|"
                        "clrdtr|resetdev|setbreak|clrbreak, not \"" +
                        args[0] + "\"");
                c.escapeCode = *code;
                break;
            }
            // listen, config and cancel take no positional words, so the count check above is all
            // they need.
            default:
                break;
        }
        return true;
    }

    std::string* error_;
    std::map<std::string, std::string> given_;
    Invocation invocation_;
};

}  // namespace

// A fresh Parser is built on each call, so no state carries over from one parse to the next;
// *error is written only when nullopt is returned.
std::optional<Invocation> CommandLine::parse(const std::vector<std::string>& args,
                                             std::string* error) {
    return Parser(error).run(args);
}

}  // namespace linkhost::cli
