// The step table of custom aging scripts.
#include "vr31bench/AgingScript.h"

namespace vr31bench {

// Codes '1'–'9' drive parts 0–2 with actions 1, 2 and 0; 'A' and 'B' are part 4's actions 3 and 4;
// 'C'–'E' the pole; 'F'–'H' Wait steps of 10000, 5000 and 1000 ms; 'I'–'N' Sleep steps from 500
// down to 1 ms; any other code gives nothing.
std::optional<AgingStep> agingStep(char code) {
    using std::chrono::milliseconds;
    using S = AgingStep;
    // The helpers fill unused fields with 0, '0' or a zero duration.
    auto part = [](int p, int a) { return S{S::Part, p, a, '0', milliseconds(0)}; };
    auto pole = [](char c) { return S{S::Pole, 0, 0, c, milliseconds(0)}; };
    auto wait = [](S::Kind k, int ms) { return S{k, 0, 0, '0', milliseconds(ms)}; };
    switch (code) {
        case '1':
            return part(0, 1);
        case '2':
            return part(0, 2);
        case '3':
            return part(0, 0);
        case '4':
            return part(1, 1);
        case '5':
            return part(1, 2);
        case '6':
            return part(1, 0);
        case '7':
            return part(2, 1);
        case '8':
            return part(2, 2);
        case '9':
            return part(2, 0);
        case 'A':
            return part(4, 3);
        case 'B':
            return part(4, 4);
        case 'C':
            return pole('0');
        case 'D':
            return pole('1');
        case 'E':
            return pole('2');
        case 'F':
            return wait(S::Wait, 10000);
        case 'G':
            return wait(S::Wait, 5000);
        case 'H':
            return wait(S::Wait, 1000);
        case 'I':
            return wait(S::Sleep, 500);
        case 'J':
            return wait(S::Sleep, 100);
        case 'K':
            return wait(S::Sleep, 50);
        case 'L':
            return wait(S::Sleep, 10);
        case 'M':
            return wait(S::Sleep, 5);
        case 'N':
            return wait(S::Sleep, 1);
        default:
            return std::nullopt;
    }
}

// Takes Tab3 entries 3 to 25 in order, keeping only texts whose first character is a step code;
// for example a text beginning with '4' is offered as part 1, action 1.
std::vector<std::string> agingPalette(const CTexts& texts) {
    std::vector<std::string> palette;
    for (int i = 3; i <= 25; ++i) {
        const std::string& text = texts.at(CTexts::Tab3, i);
        if (!text.empty() && agingStep(text[0])) palette.push_back(text);
    }
    return palette;
}

// Empty text or an unknown leading code is refused; the whole text is kept beside its step, so
// texts() returns what was chosen.
bool CAgingScript::append(const std::string& text) {
    if (text.empty()) return false;
    const auto step = agingStep(text[0]);
    if (!step) return false;
    entries_.push_back({text, *step});
    return true;
}

// An index past the end is ignored.
void CAgingScript::removeAt(std::size_t index) {
    if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<long>(index));
}

// Texts come back in script order.
std::vector<std::string> CAgingScript::texts() const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.text);
    return out;
}

}  // namespace vr31bench
