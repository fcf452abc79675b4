// Rendering of wirelane-cli's records and the meanings of the result codes.
#include "Output.h"

#include <cstdio>

#include "wirelane/ONetwork.h"

namespace wirelanecli {

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace

// Maps a code to a short phrase. Any code not listed, negative ones included, gives "unknown
// code". Record::result uses it only when no meaning is passed, and runPing passes its own wording
// for 0 and 1.
const char* resultMeaning(int code) {
    switch (code) {
        case 0:
            return "success";
        case 1:
            return "failed";
        case 7005:
            return "sockets not initialised";
        case 7006:
            return "network down";
        case 7007:
            return "bad address";
        case 7008:
            return "operation in progress";
        case 7009:
            return "invalid argument";
        case 7010:
            return "network reset";
        case 7012:
            return "not connected";
        case 7013:
            return "not a socket";
        case 7014:
            return "access denied (an ICMP check needs CAP_NET_RAW)";
        case 7015:
            return "interrupted";
        case 7018:
            return "no buffer space";
        case 7019:
            return "operation not supported";
        case 7020:
            return "socket shut down";
        case 7021:
            return "would block";
        case 7022:
            return "message too long";
        case 7023:
            return "host unreachable";
        case 7024:
            return "connection aborted";
        case 7025:
            return "connection reset";
        case 7034:
            return "ICMP socket time-outs could not be set";
        case 7035:
            return "no memory for the ICMP buffers";
        case 7036:
            return "ICMP send failed";
        case 7037:
            return "ICMP receive failed";
        case 7050:
            return "sockets could not be started";
        case 7051:
            return "null descriptor";
        case 7052:
            return "no such session";
        case 7054:
            return "no echo reply in 4 attempts";
        case 7098:
            return "other socket error";
        case 7099:
            return "timed out";
        default:
            return "unknown code";
    }
}

// Fields keep their insertion order and a key may repeat. Both renderings emit the fields in that
// order.
Record& Record::text(const std::string& key, const std::string& value) {
    m_fields.push_back({key, value, true});
    return *this;
}

// Numbers are stored as decimal text and marked unquoted, so json() writes them bare.
Record& Record::number(const std::string& key, long long value) {
    m_fields.push_back({key, std::to_string(value), false});
    return *this;
}

// The length is recorded as given, and hexText reads exactly that many bytes from data.
Record& Record::block(const char* data, int length) {
    number("length", length);
    return text("data", hexText(data, length));
}

// A null meaning falls back to resultMeaning, so result(7099) adds result=7099 and the meaning
// "timed out".
Record& Record::result(int code, const char* meaning) {
    number("result", code);
    return text("meaning", meaning ? meaning : resultMeaning(code));
}

// Builds one object with "command" first, e.g.
// {"command":"recv","socket":3,"length":1,"data":"41","result":0,"meaning":"success"}.
std::string Record::json() const {
    std::string out = "{\"command\":" + jsonString(m_command);
    for (const auto& f : m_fields)
        out += "," + jsonString(f.key) + ":" + (f.quoted ? jsonString(f.value) : f.value);
    return out + "}";
}

std::string Record::human() const {
    std::string out = m_command;
    for (const auto& f : m_fields) {
        const bool spaced = f.value.find(' ') != std::string::npos;
        out += " " + f.key + "=" + (spaced ? "\"" + f.value + "\"" : f.value);
    }
    return out;
}

// Flushing after each line makes every record visible at once when stdout is a pipe, as during a
// long serve.
void print(const Record& record, bool json) {
    const std::string line = json ? record.json() : record.human();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Each byte becomes two upper-case digits, high nibble first, so the bytes 0x0A 0xFF give "0AFF".
// A length of zero gives an empty string.
std::string hexText(const char* data, int length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace wirelanecli
