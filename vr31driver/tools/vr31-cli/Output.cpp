// Human and JSON output of vr31-cli.
#include "Output.h"

#include <cstdio>
#include <cstring>

#include "Texts.h"

namespace vr31cli {

namespace {

// Two uppercase digits per byte, no separators: {0x0A, 0xFF} gives "0AFF". `two` holds the two
// digits and the NUL.
std::string hex(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve(size * 2);
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        out += two;
    }
    return out;
}

// A field written without terminator: up to the first NUL or the end of the field.
template <std::size_t N>
std::string field(const char (&text)[N]) {
    // strnlen is bounded by N, so a field that fills its whole array without a NUL ends at N.
    return std::string(text, strnlen(text, N));
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string jsonChar(char c) {
    // A NUL character becomes "" rather than a one-character string holding NUL.
    return jsonString(c ? std::string(1, c) : std::string{});
}

// 17 and 19 are the byte values of XON (0x11) and XOFF (0x13). Every other non-zero value,
// negative ones included, reads as failure.
std::string resultText(int result) {
    switch (result) {
        case 0:
            return "success";
        case 17:
            return "the module answered XON";
        case 19:
            return "the module answered XOFF (busy)";
        default:
            return "failed: no valid answer from the module";
    }
}

// The separator only goes between parts; an empty list gives "".
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// Kind 1 is a single note, 2 a list of notes, 3 a text and 4 no information; any other kind adds
// nothing.
void noteLines(const tRecogniseInfo& info, std::string& out) {
    // A line longer than 160 bytes is cut short by snprintf.
    char line[160];
    switch (info.iKind) {
        case 1:
            // An accepted note is followed by its denomination, a rejected one by ", reject code "
            // and the code. The facing part appears only when cPositionTag is non-zero.
            std::snprintf(line, sizeof line, "note: %s, currency %s, value %u, length %u%s%s%s%s\n",
                          info.ucAccepted ? "accepted" : "rejected", field(info.szCurrency).c_str(),
                          info.uiValue, info.uiLength, info.ucAccepted ? ", " : ", reject code ",
                          info.ucAccepted ? field(info.szDenomination).c_str()
                                          : field(info.szRejectCode).c_str(),
                          info.cPositionTag ? ", facing " : "",
                          info.cPositionTag ? field(info.szPosition).c_str() : "");
            out += line;
            break;
        case 2:
            std::snprintf(line, sizeof line, "notes: %u\n", info.uiNoteCount);
            out += line;
            // At most 30 names are printed whatever uiNoteCount says; the line above still shows
            // the full count.
            for (unsigned i = 0; i < info.uiNoteCount && i < 30; ++i)
                out += "  " + field(info.szNoteList[i]) + "\n";
            break;
        case 3:
            out += "text: " + field(info.szText) + "\n";
            break;
        case 4:
            out += "note: the module returned no note information\n";
            break;
        default:
            break;
    }
}

}  // namespace

// The result line always comes first. The status, sensor and state lines appear only when iResult
// is 0 and cStatus is set. The data, note, sensor-parameter and image parts follow in fixed order,
// and the counts come last.
std::string humanText(const Report& r) {
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "command %s: %s (iResult %d, %u ms)\n", r.command.c_str(),
                  resultText(r.ret.iResult).c_str(), r.ret.iResult, r.ret.uiUseTime);
    out += line;
    if (r.ret.iResult == 0 && r.ret.cStatus) {
        const std::string meaning = errorText(r.ret.uiErrorCode);
        std::snprintf(line, sizeof line, "status: %c  error code: %04X%s%s\n", r.ret.cStatus,
                      r.ret.uiErrorCode, meaning.empty() ? "" : "  ", meaning.c_str());
        out += line;
        std::snprintf(line, sizeof line, "sensors: %04X  %s\n", r.ret.usSensor,
                      joined(sensorNames(r.ret.usSensor), " ").c_str());
        out += line;
        std::snprintf(line, sizeof line, "machine state: %04X  %s\n", r.ret.usMacState,
                      joined(stateTexts(r.ret.usMacState), "; ").c_str());
        out += line;
    }
    if (r.ret.uiDataLen) {
        std::snprintf(line, sizeof line, "data (%u bytes): ", r.ret.uiDataLen);
        out += line + hex(r.ret.ucData, r.ret.uiDataLen) + "\n";
    }
    if (r.info) noteLines(*r.info, out);
    if (r.cis) {
        std::snprintf(line, sizeof line, "sensor parameters: IL %u IW %u ML %u MN %u TL %u TN %u\n",
                      r.cis->uiIL, r.cis->uiIW, r.cis->uiML, r.cis->uiMN, r.cis->uiTL, r.cis->uiTN);
        out += line;
    }
    if (r.image) {
        std::snprintf(line, sizeof line, "image (%zu bytes): ", r.image->size());
        out += line + hex(r.image->data(), r.image->size()) + "\n";
    }
    // Each count is printed as "name: value", in the order it was added.
    for (const auto& [name, value] : r.counts) {
        std::snprintf(line, sizeof line, "%s: %lld\n", name.c_str(), value);
        out += line;
    }
    return out;
}

// Always one object on one line. Optional keys follow the fixed ones, and the counts come last.
std::string jsonText(const Report& r) {
    std::string out = "{";
    const auto add = [&out](const std::string& key, const std::string& value) {
        // out starts as "{", so every pair except the first gets a leading comma.
        if (out.size() > 1) out += ",";
        out += "\"" + key + "\":" + value;
    };
    add("command", jsonString(r.command));
    add("iResult", std::to_string(r.ret.iResult));
    add("cStatus", jsonChar(r.ret.cStatus));
    add("uiErrorCode", std::to_string(r.ret.uiErrorCode));
    add("usSensor", std::to_string(r.ret.usSensor));
    add("usMacState", std::to_string(r.ret.usMacState));
    add("uiDataLen", std::to_string(r.ret.uiDataLen));
    // ucData is always present; it is "" when uiDataLen is 0.
    add("ucData", jsonString(hex(r.ret.ucData, r.ret.uiDataLen)));
    add("uiUseTime", std::to_string(r.ret.uiUseTime));
    if (r.info) {
        const tRecogniseInfo& i = *r.info;
        add("iKind", std::to_string(i.iKind));
        // All kind-1 keys are written whether the note was accepted or not, unlike the human text.
        if (i.iKind == 1) {
            add("ucAccepted", std::to_string(i.ucAccepted));
            add("szDenomination", jsonString(field(i.szDenomination)));
            add("szCurrency", jsonString(field(i.szCurrency)));
            add("uiValue", std::to_string(i.uiValue));
            add("uiLength", std::to_string(i.uiLength));
            add("cRejectTag", jsonChar(i.cRejectTag));
            add("szRejectCode", jsonString(field(i.szRejectCode)));
            add("cPositionTag", jsonChar(i.cPositionTag));
            add("szPosition", jsonString(field(i.szPosition)));
        } else if (i.iKind == 2) {
            std::string list = "[";
            // The same 30-name cap as the human text; uiNoteCount keeps the full count.
            for (unsigned n = 0; n < i.uiNoteCount && n < 30; ++n)
                list += (n ? "," : "") + jsonString(field(i.szNoteList[n]));
            add("szNoteList", list + "]");
            add("uiNoteCount", std::to_string(i.uiNoteCount));
        } else if (i.iKind == 3) {
            add("szText", jsonString(field(i.szText)));
        }
    }
    if (r.cis) {
        add("uiIL", std::to_string(r.cis->uiIL));
        add("uiIW", std::to_string(r.cis->uiIW));
        add("uiML", std::to_string(r.cis->uiML));
        add("uiMN", std::to_string(r.cis->uiMN));
        add("uiTL", std::to_string(r.cis->uiTL));
        add("uiTN", std::to_string(r.cis->uiTN));
    }
    if (r.image) {
        add("uiImageLen", std::to_string(r.image->size()));
        add("ucImage", jsonString(hex(r.image->data(), r.image->size())));
    }
    for (const auto& [name, value] : r.counts) add(name, std::to_string(value));
    return out + "}\n";
}

}  // namespace vr31cli
