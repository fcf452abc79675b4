// From the command line to the link record and back.
#include "LinkRecord.h"

#include <cstring>
#include <string>

namespace linkhost::cli {

namespace {

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;
constexpr std::uint32_t kDtrDisable = 0;
constexpr std::uint32_t kRtsDisable = 0;
constexpr std::uint32_t kRtsHandshake = 2;
// What the server itself reports as a port's inter-chunk time-out by default.
constexpr std::uint32_t kReadIntervalMs = 100;
// The board sets its own PC line to this rate whatever the first channel asks.
constexpr std::uint32_t kBoardLineBaud = 19200;

// Builds the serial-line part of a record. The COM case passes the user's settings; the board case
// passes a fixed line to the board itself. Every field not set here stays zero, because the record
// starts value-initialised.
tComInfo serialLine(int port, std::uint32_t baud, int bits, int parity, int stop, Flow flow) {
    tComInfo s{};
    s.iComID = static_cast<std::uint32_t>(port);
    s.BaudRate = baud;
    s.fParity = parity != 0;
    s.fOutxCtsFlow = flow == Flow::RtsCts;
    // No modem-line control unless the flow control needs RTS: a line without modem lines (a
    // pseudo-terminal, a three-wire cable) then opens all the same.
    s.fDtrControl = kDtrDisable;
    s.fRtsControl = flow == Flow::RtsCts ? kRtsHandshake : kRtsDisable;
    // XON/XOFF is switched on for both directions at once: what is sent and what is received.
    s.fOutX = s.fInX = flow == Flow::XonXoff;
    s.XonLim = 2048;
    s.XoffLim = 512;
    // These casts keep only the low eight bits. With the documented codes (parity 0 to 4, stop 0
    // to 2) each value passes unchanged, so even parity and two stop bits go in as 2 and 2.
    s.ByteSize = static_cast<std::uint8_t>(bits);
    s.Parity = static_cast<std::uint8_t>(parity);
    s.StopBits = static_cast<std::uint8_t>(stop);
    s.XonChar = kXon;
    s.XoffChar = kXoff;
    s.ReadIntervalTimeout = kReadIntervalMs;
    return s;
}

const char* const kParityNames[] = {"none", "odd", "even", "mark", "space"};
const char* const kStopNames[] = {"1", "1.5", "2"};

// Turns a code into its word when the table has one, and otherwise into its decimal digits, so a
// parity of 7 prints as "7" and no read goes past the five names.
std::string nameOf(const char* const* names, std::size_t count, unsigned value) {
    return value < count ? names[value] : std::to_string(value);
}

}  // namespace

// Fills one member of the record's union, chosen by the link kind. The switch has no default, so a
// LinkKind outside the three leaves the whole record value-initialised.
tCommCfg2 linkRecord(const LinkOptions& link) {
    tCommCfg2 record{};
    record.pcExtern = nullptr;
    switch (link.kind) {
        case LinkKind::Com:
            record.eCommType = COMM_COM;
            record.unCommInfo.sComInfo =
                serialLine(link.port, static_cast<std::uint32_t>(link.baud), link.bits, link.parity,
                           link.stop, link.flow);
            break;
        case LinkKind::Board: {
            record.eCommType = COMM_COMBOARD;
            tComBoardInfo& b = record.unCommInfo.sComBoardInfo;
            b.iBand = link.baud;
            b.iDataLen = link.bits;
            b.iEventFlag = link.parity;
            b.iStopFlag = link.stop;
            b.iComPort = link.channel;
            // The channel settings go in the board fields. The embedded line is the PC's own port
            // to the board, fixed at 19200, 8 bits, no parity, no flow control. For example,
            // --board 2 --channel 3 --baud 4800 gives iComID 2, iComPort 3 and iBand 4800, with
            // the line at 19200.
            b.sComInfo = serialLine(link.port, kBoardLineBaud, 8, 0, 0, Flow::None);
            break;
        }
        case LinkKind::Tcp: {
            record.eCommType = COMM_TCPIP;
            tTCPIPInfo& t = record.unCommInfo.sTCPIPInfo;
            // The parser keeps the host below the field's size, so the terminator fits.
            std::strncpy(t.ipAddress, link.host.c_str(), sizeof t.ipAddress - 1);
            t.iSendPort = link.remotePort;
            t.iReceivePort = link.listenPort;
            t.iLinkMode = link.mode;
            break;
        }
    }
    return record;
}

// Reads back the union member that eCommType selects, in a fixed field order for each kind. COM
// gives words for parity, stop and flow, while the board gives its raw numbers. An unknown type
// yields only "kind", holding its number.
std::vector<Field> configFields(const tCommCfg2& record) {
    std::vector<Field> fields;
    // Sorts each value into the Field variant. Anything convertible to std::string (literals,
    // nameOf results) becomes text. Every other value, including the one-byte ByteSize, is widened
    // to long long, so it prints as a number rather than as a character.
    const auto add = [&fields](const char* key, auto value) {
        if constexpr (std::is_convertible_v<decltype(value), std::string>)
            fields.push_back({key, std::string(value)});
        else
            fields.push_back({key, static_cast<long long>(value)});
    };
    switch (record.eCommType) {
        case COMM_COM: {
            const tComInfo& s = record.unCommInfo.sComInfo;
            add("kind", "com");
            add("port", s.iComID);
            add("baud", s.BaudRate);
            add("bits", s.ByteSize);
            add("parity", nameOf(kParityNames, 5, s.Parity));
            add("stop", nameOf(kStopNames, 3, s.StopBits));
            // RTS/CTS wins when both kinds are set. Either XON/XOFF direction on its own counts as
            // xonxoff.
            add("flow", s.fOutxCtsFlow ? "rtscts" : (s.fOutX || s.fInX) ? "xonxoff" : "none");
            break;
        }
        case COMM_COMBOARD: {
            const tComBoardInfo& b = record.unCommInfo.sComBoardInfo;
            add("kind", "board");
            add("port", b.sComInfo.iComID);
            add("channel", b.iComPort);
            add("baud", b.iBand);
            add("bits", b.iDataLen);
            add("parity", b.iEventFlag);
            add("stop", b.iStopFlag);
            break;
        }
        case COMM_TCPIP: {
            const tTCPIPInfo& t = record.unCommInfo.sTCPIPInfo;
            add("kind", "tcp");
            // strnlen stops at the field's end, so an unterminated host still gives a bounded
            // string.
            add("host", std::string(t.ipAddress, strnlen(t.ipAddress, sizeof t.ipAddress)));
            add("port", t.iSendPort);
            add("listen", t.iReceivePort);
            add("mode", t.iLinkMode);
            break;
        }
        default:
            add("kind", static_cast<long long>(record.eCommType));
            break;
    }
    return fields;
}

}  // namespace linkhost::cli
