// Scenario files of the module simulator: one directive per line, '#' starts a comment.
#include "kova/sim/vr31/Scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "kova/arguments.h"

namespace kova::sim::vr31 {

namespace {

// Splits the line on whitespace, so runs of blanks and tabs yield no empty words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Gives nullopt when the text does not parse or lies outside 0..0xFFFFFFFF.
std::optional<unsigned long> number(const std::string& text) {
    const auto v = kova::args::parseInteger(text, 0, 0xFFFFFFFFll, true);
    if (!v) return std::nullopt;
    return static_cast<unsigned long>(*v);
}

// Accepts the same syntax as number, limited to 0..255.
std::optional<std::uint8_t> byteValue(const std::string& text) {
    const auto v = number(text);
    if (!v || *v > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

// Hexadecimal digits, blanks between bytes allowed ("10 02 ab" or "1002ab").
std::optional<Bytes> hexBytes(const std::vector<std::string>& parts, std::size_t from) {
    // Joining the words first lets one byte be split across words only if the total digit count
    // stays even. With no words at all, the result is an empty vector rather than nullopt.
    std::string digits;
    for (std::size_t i = from; i < parts.size(); ++i) digits += parts[i];
    if (digits.size() % 2) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return std::nullopt;
        // Both digits were checked above, so the conversion cannot fail.
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Returns the line after the first occurrence of after, with leading blanks and tabs removed and
// inner spacing kept. Callers pass a word they know is in the line.
std::string rest(const std::string& line, const std::string& after) {
    const auto at = line.find(after);
    std::string text = line.substr(at + after.size());
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string{} : text.substr(first);
}

// "key value" pairs after the fixed words of a note: length N, position HH.
bool noteOptions(const std::vector<std::string>& w, std::size_t from, Note& note) {
    // A key without a value fails the whole note. Repeating a key keeps its last value.
    for (std::size_t i = from; i < w.size(); i += 2) {
        if (i + 1 >= w.size()) return false;
        const auto v = byteValue(w[i + 1]);
        if (!v) return false;
        if (w[i] == "length")
            note.length = *v;
        else if (w[i] == "position")
            note.position = *v;
        else
            return false;
    }
    return true;
}

// Accepts "accept CUR VAL [options]", "reject CODE [options]", "list [CUR VAL]...", "text WORDS"
// and "raw [code N] HEX". Any other kind, or too few words for its form, gives nullopt.
std::optional<Note> parseNote(const std::string& line, const std::vector<std::string>& w) {
    if (w.size() < 2) return std::nullopt;
    Note note;
    const std::string& kind = w[1];
    if (kind == "accept" && w.size() >= 4) {
        const auto c = byteValue(w[2]);
        const auto v = byteValue(w[3]);
        if (!c || !v) return std::nullopt;
        note.kind = Note::Accepted;
        note.currency = *c;
        note.value = *v;
        if (!noteOptions(w, 4, note)) return std::nullopt;
        return note;
    }
    if (kind == "reject" && w.size() >= 3) {
        const auto code = byteValue(w[2]);
        if (!code) return std::nullopt;
        note.kind = Note::Rejected;
        note.rejectCode = *code;
        if (!noteOptions(w, 3, note)) return std::nullopt;
        return note;
    }
    if (kind == "list") {
        note.kind = Note::List;
        // w has at least two words here, so the subtraction cannot wrap. A bare "list" gives an
        // empty list.
        if ((w.size() - 2) % 2) return std::nullopt;
        for (std::size_t i = 2; i < w.size(); i += 2) {
            const auto c = byteValue(w[i]);
            const auto v = byteValue(w[i + 1]);
            if (!c || !v) return std::nullopt;
            note.list.emplace_back(*c, *v);
        }
        return note;
    }
    if (kind == "text" && w.size() >= 3) {
        note.kind = Note::Text;
        // Uses the raw line, so the message keeps its original spacing.
        note.text = rest(line, "text");
        return note;
    }
    if (kind == "raw") {
        note.kind = Note::Raw;
        std::size_t from = 2;
        if (w.size() >= 4 && w[2] == "code") {
            const auto code = number(w[3]);
            if (!code || *code > 0xFFFF) return std::nullopt;
            note.errorCode = static_cast<std::uint16_t>(*code);
            from = 4;
        }
        // A "raw" note with no hex yields an empty payload.
        auto data = hexBytes(w, from);
        if (!data) return std::nullopt;
        note.raw = std::move(*data);
        return note;
    }
    return std::nullopt;
}

// Each word must be NAME=VALUE with VALUE at most 0xFFFF. Names not given keep their CisParams
// defaults, so a bare "cis" returns the defaults.
std::optional<CisParams> parseCis(const std::vector<std::string>& w) {
    CisParams cis;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        if (eq == std::string::npos) return std::nullopt;
        const auto v = number(w[i].substr(eq + 1));
        if (!v || *v > 0xFFFF) return std::nullopt;
        const std::string name = w[i].substr(0, eq);
        std::uint16_t* field = name == "IL"   ? &cis.il
                               : name == "IW" ? &cis.iw
                               : name == "ML" ? &cis.ml
                               : name == "MN" ? &cis.mn
                               : name == "TL" ? &cis.tl
                               : name == "TN" ? &cis.tn
                                              : nullptr;
        // An unknown name leaves field null and rejects the whole directive.
        if (!field) return std::nullopt;
        *field = static_cast<std::uint16_t>(*v);
    }
    return cis;
}

std::optional<FaultKind> faultKind(const std::string& name) {
    static const std::map<std::string, FaultKind> kinds{{"no-ack", FaultKind::NoAck},
                                                        {"nak", FaultKind::Nak},
                                                        {"xoff", FaultKind::Xoff},
                                                        {"xon", FaultKind::Xon},
                                                        {"silence", FaultKind::Silence},
                                                        {"bad-checksum", FaultKind::BadChecksum},
                                                        {"wrong-echo", FaultKind::WrongEcho},
                                                        {"error", FaultKind::Error},
                                                        {"delay", FaultKind::Delay},
                                                        {"payload", FaultKind::Payload},
                                                        {"truncate", FaultKind::Truncate}};
    const auto it = kinds.find(name);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// The leading word "fault" is optional, so a bare fault line is accepted too. After the kind come
// option pairs, "always", or for payload faults hex that runs to the end of the line. Reading
// stops at the first word it cannot use, and the error names that word.
std::optional<Fault> parseFault(const std::string& line, std::string& error) {
    const auto w = words(line);
    std::size_t i = w.size() > 0 && w[0] == "fault" ? 1 : 0;
    if (i >= w.size() || !faultKind(w[i])) {
        error = "unknown fault: " + line;
        return std::nullopt;
    }
    Fault fault;
    fault.kind = *faultKind(w[i++]);
    // A silence fault repeats by default, just as "always" sets count -1.
    if (fault.kind == FaultKind::Silence) fault.count = -1;
    static const std::vector<std::string> kValued{"on", "count", "code", "ms", "cut"};
    for (; i < w.size(); ++i) {
        const std::string& key = w[i];
        if (key == "always") {
            fault.count = -1;
            continue;
        }
        const bool valued = std::find(kValued.begin(), kValued.end(), key) != kValued.end();
        // The first word that is not an option key starts the hex. If the hex does not parse, the
        // loop breaks and the fault is rejected below.
        if (!valued && fault.kind == FaultKind::Payload) {
            auto bytes = hexBytes(w, i);  // the payload runs to the end of the line
            if (!bytes) break;
            fault.payload = std::move(*bytes);
            return fault;
        }
        if (!valued || i + 1 >= w.size()) break;
        const std::string& value = w[++i];
        const auto n = number(value);
        // "on" takes a single-character command; numeric values are not accepted here.
        if (key == "on" && value.size() == 1) {
            fault.onCommand = value[0];
        } else if (key == "count" && n) {
            fault.count = static_cast<int>(*n);
        } else if (key == "code" && n && *n <= 0xFFFF) {
            fault.code = static_cast<std::uint16_t>(*n);
        } else if (key == "ms" && n) {
            fault.delay = std::chrono::milliseconds(*n);
        } else if (key == "cut" && n) {
            fault.cut = *n;
        } else {
            break;
        }
    }
    // Any break leaves i on the offending key or value, so a leftover word means the line was not
    // fully read.
    if (i < w.size()) {
        error = "bad fault option '" + w[i] + "': " + line;
        return std::nullopt;
    }
    // A payload fault with nothing after its options would inject nothing, so it is refused.
    if (fault.kind == FaultKind::Payload && fault.payload.empty()) {
        error = "payload fault without 'payload HEX': " + line;
        return std::nullopt;
    }
    return fault;
}

// Strips '#' comments line by line and skips blank lines. The first unreadable line aborts with
// its line number. Most directives overwrite earlier ones, while note, fault and log lines
// accumulate.
std::optional<Scenario> parseScenario(std::istream& in, std::string& error) {
    Scenario s;
    std::vector<Bytes> logs;
    bool haveLogs = false;
    std::string line;
    for (int number_ = 1; std::getline(in, line); ++number_) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto w = words(line);
        if (w.empty()) continue;
        const std::string& key = w[0];
        // arg gives nullopt both for a missing word and for one that is not a number.
        const auto arg = [&](std::size_t i) { return i < w.size() ? number(w[i]) : std::nullopt; };
        bool ok = true;
        if (key == "baud" && arg(1)) {
            s.baud = *arg(1);
        } else if (key == "baud-check" && w.size() == 2) {
            // Any value other than "on" turns the check off.
            s.checkBaud = w[1] == "on";
        } else if (key == "fast-rate" && w.size() == 2) {
            s.fastRate = w[1] == "on";
        } else if (key == "sensors" && arg(1) && *arg(1) <= 0xFFFF) {
            s.sensors = static_cast<std::uint16_t>(*arg(1));
        } else if (key == "version" && w.size() >= 3 && (w[1] == "main" || w[1] == "algorithm")) {
            (w[1] == "main" ? s.mainVersion : s.algorithmVersion) = rest(line, w[1]);
        } else if (key == "cis") {
            const auto cis = parseCis(w);
            ok = cis.has_value();
            if (ok) s.cis = *cis;
        } else if (key == "note") {
            const auto note = parseNote(line, w);
            ok = note.has_value();
            if (ok) s.notes.push_back(*note);
        } else if (key == "note-gap" && arg(1)) {
            s.noteGap = std::chrono::milliseconds(*arg(1));
        } else if (key == "ocr") {
            const auto bytes = hexBytes(w, 1);
            ok = bytes.has_value();
            if (ok) s.ocr = *bytes;
        } else if (key == "image" && w.size() >= 3 && arg(1) && *arg(1) <= 3) {
            const int channel = static_cast<int>(*arg(1));
            if (w[2] == "size" && arg(3)) {
                // Fills a synthetic image with byte i set to i*7 + channel, truncated to 8 bits.
                // For channel 2 it begins 2, 9, 16.
                Bytes data(*arg(3));
                for (std::size_t i = 0; i < data.size(); ++i)
                    data[i] = static_cast<std::uint8_t>(i * 7 + channel);
                s.images[channel] = std::move(data);
            } else {
                const auto bytes = hexBytes(w, 2);
                ok = bytes.has_value();
                if (ok) s.images[channel] = *bytes;
            }
        } else if (key == "image-block" && arg(1) && *arg(1) > 0 && *arg(1) <= 2000) {
            s.imageBlock = *arg(1);
        } else if (key == "log") {
            const auto bytes = hexBytes(w, 1);
            ok = bytes.has_value();
            if (ok) logs.push_back(*bytes);
            haveLogs = true;
        } else if (key == "logs" && arg(1)) {
            // Each synthetic entry is eight bytes: the index high byte, its low byte, then the
            // same six fixed bytes.
            for (unsigned long i = 0; i < *arg(1); ++i)
                logs.push_back(Bytes{static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i), 0x20, 0x16, 0x03, 0x05, 0x00,
                                     0x00});
            haveLogs = true;
        } else if ((key == "supported" || key == "configured") && w.size() >= 2) {
            const auto bytes = hexBytes(w, 1);
            ok = bytes.has_value();
            if (ok) (key == "supported" ? s.supported : s.configured) = *bytes;
        } else if (key == "disc" && arg(1) && arg(2) && arg(3)) {
            s.disc = {static_cast<std::uint32_t>(*arg(1)), static_cast<std::uint32_t>(*arg(2)),
                      static_cast<std::uint32_t>(*arg(3))};
        } else if (key == "boot-prompt" && arg(1)) {
            s.bootPrompt = std::chrono::milliseconds(*arg(1));
        } else if (key == "update-time" && arg(1)) {
            s.updateTime = std::chrono::milliseconds(*arg(1));
        } else if (key == "fault") {
            // The detail from parseFault is discarded; the generic line message is reported
            // instead.
            std::string why;
            const auto fault = parseFault(line, why);
            ok = fault.has_value();
            if (ok) s.faults.push_back(*fault);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(number_) + ": cannot read '" + line + "'";
            return std::nullopt;
        }
    }
    // The scenario's logs are replaced only if a log or logs line appeared. For example, "logs 0"
    // clears them, while no such line keeps the defaults.
    if (haveLogs) s.logs = std::move(logs);
    return s;
}

// Channel 3 is sized ml*mn + tl*tn and the other channels il*iw. Byte i is (i % 251) + 16*channel,
// truncated to 8 bits. For channel 1 and i = 251 this gives 16.
Bytes generatedImage(int channel, const CisParams& cis) {
    const std::size_t size = channel == 3
                                 ? std::size_t{cis.ml} * cis.mn + std::size_t{cis.tl} * cis.tn
                                 : std::size_t{cis.il} * cis.iw;
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i % 251) + 16 * static_cast<std::size_t>(channel));
    return data;
}

}  // namespace kova::sim::vr31
