// JSON and human output of linkhost-cli.
#include "ResultPrinter.h"

#include <cstdio>

#include "kova/com/hresult.h"

namespace linkhost::cli {

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);  // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

std::string jsonValue(const Field& field) {
    if (const auto* text = std::get_if<std::string>(&field.value)) return jsonString(*text);
    if (const auto* number = std::get_if<long long>(&field.value)) return std::to_string(*number);
    return std::get<bool>(field.value) ? "true" : "false";
}

std::string plainValue(const Field& field) {
    if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
    if (const auto* number = std::get_if<long long>(&field.value)) return std::to_string(*number);
    return std::get<bool>(field.value) ? "yes" : "no";
}

// Prints the bit pattern, not the signed value, so E_FAIL, negative as int32, comes out as
// 80004005. Nine bytes hold eight digits and the terminator.
std::string hrDigits(std::int32_t hr) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hr));
    return digits;
}

}  // namespace

// High nibble first, so 0xA5 becomes "A5"; an empty vector gives an empty string.
std::string hexText(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Keys come in a fixed order: command, then event only when set, then hr and ok, then data and
// length whenever data is present (even if empty), then the fields in their order. ok is true only
// for hr 0, so S_FALSE reports false.
std::string jsonLine(const Result& r) {
    std::string out = "{\"command\":" + jsonString(r.command);
    if (!r.event.empty()) out += ",\"event\":" + jsonString(r.event);
    out += ",\"hr\":\"" + hrDigits(r.hr) + "\",\"ok\":" + (r.hr == 0 ? "true" : "false");
    if (r.data)
        out +=
            ",\"data\":\"" + hexText(*r.data) + "\",\"length\":" + std::to_string(r.data->size());
    for (const Field& f : r.fields) out += "," + jsonString(f.key) + ":" + jsonValue(f);
    return out + "}\n";
}

// An event line shows the event, followed by the HRESULT name only when it is not S_OK. A call
// result shows the HRESULT name instead. An empty block drops the hex, giving "recv: E_FAIL, 0
// bytes".
std::string textLine(const Result& r) {
    std::string out = r.command + ": ";
    out += r.event.empty() ? kova::com::hresultName(r.hr) : r.event;
    if (r.hr != 0 && !r.event.empty()) out += " " + kova::com::hresultName(r.hr);
    if (r.data) {
        out += ", " + std::to_string(r.data->size()) + " byte" + (r.data->size() == 1 ? "" : "s");
        if (!r.data->empty()) out += ": " + hexText(*r.data);
    }
    for (const Field& f : r.fields) out += ", " + f.key + " " + plainValue(f);
    return out + "\n";
}

}  // namespace linkhost::cli
