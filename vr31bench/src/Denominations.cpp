// The denomination table and the 'K', 'P' and 'W' exchanges of page 4.
#include "vr31bench/Denominations.h"

#include <algorithm>
#include <cstdio>

#include "vr31bench/Tab4Texts.h"

namespace vr31bench {

namespace {

// Whether `name` contains `item` as whole words: "CNY 5" is in "CNY 5 B;" but not in
// "CNY 50 B;", which a plain substring test would also select.
bool containsWords(std::string_view name, std::string_view item) {
    // A match must start at the start of the name or after a space or ';'. It must end at the end
    // of the name or before one of those characters.
    const auto boundary = [](char c) { return c == ' ' || c == ';'; };
    // Searching again from at + 1 lets a later occurrence pass when an earlier one sits inside a
    // longer word.
    for (auto at = name.find(item); at != std::string_view::npos; at = name.find(item, at + 1)) {
        const std::size_t end = at + item.size();
        if ((at == 0 || boundary(name[at - 1])) && (end == name.size() || boundary(name[end])))
            return true;
    }
    return false;
}

}  // namespace

// The table is built once, on the first call. Entries with an empty name are unused slots that
// every lookup skips.
const std::array<Denomination, kDenominationEntries>& denominationTable() {
    static const std::array<Denomination, kDenominationEntries> table{{
        {"CNY 5 B;", 0x23, 0x01},
        {"CNY 10 B;", 0x24, 0x01},
        {"CNY 20 B;", 0x25, 0x01},
        {"CNY 1 C;", 0x31, 0x01},
        {"CNY 5 C;", 0x33, 0x01},
        {"CNY 10 C;", 0x34, 0x01},
        {"CNY 20 C;", 0x35, 0x01},
        {"CNY 50 B;", 0x26, 0x01},
        {"CNY 50 C;", 0x36, 0x01},
        {"CNY 100 B", 0x27, 0x01},
        {"CNY 100 C;", 0x37, 0x01},
        {"CNY 100 D;", 0x47, 0x01},
        {"EUR 5 A;", 0x13, 0x04},
        {"EUR 10 A;", 0x14, 0x04},
        {"EUR 20 A;", 0x15, 0x04},
        {"EUR 50 A;", 0x16, 0x04},
        {"EUR 100 A;", 0x17, 0x04},
        {"EUR 200 A;", 0x18, 0x04},
        {"EUR 500 A;", 0x19, 0x04},
        {"EUR 5 B;", 0x23, 0x04},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
        {"", 0, 0},
    }};
    return table;
}

std::vector<std::string> denominationNames(std::span<const std::uint8_t> data) {
    std::vector<std::string> names;
    // The data is read as value/currency byte pairs and an odd trailing byte is ignored. A pair
    // with no entry in the table yields no name, so the list can be shorter than the number of
    // pairs.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        for (const Denomination& d : denominationTable()) {
            // Both bytes must match, and the first matching entry gives the name.
            if (d.name[0] != '\0' && d.value == data[i] && d.currency == data[i + 1]) {
                names.emplace_back(d.name);
                break;
            }
        }
    }
    return names;
}

// Every table entry whose name contains a checked item as whole words is added, so one item can
// add several codes. For example, "CNY 5" adds both "CNY 5 B;" and "CNY 5 C;". Codes already
// present are skipped, and unfilled slots stay zero.
std::array<std::uint8_t, kSetConfigBytes> setConfigData(const std::vector<std::string>& checked) {
    std::array<std::uint8_t, kSetConfigBytes> out{};
    std::size_t codes = 0;
    const auto already = [&](const Denomination& d) {
        for (std::size_t i = 0; i < codes; ++i)
            if (out[2 * i] == d.value && out[2 * i + 1] == d.currency) return true;
        return false;
    };
    for (const std::string& item : checked) {
        if (item.empty()) continue;  // an empty text would match every entry
        for (const Denomination& d : denominationTable()) {
            // Once every slot is filled, further matches are dropped and the data is returned as
            // it stands.
            if (codes == kDenominationEntries) return out;
            if (d.name[0] == '\0' || !containsWords(d.name, item) || already(d)) continue;
            out[2 * codes] = d.value;
            out[2 * codes + 1] = d.currency;
            ++codes;
        }
    }
    return out;
}

DenominationOutcome readDenominations(OVR31Dev& dev, const CTexts& texts, char command,
                                      tReturnData& ret) {
    DenominationOutcome outcome;
    dev.iCommand_Code(command, kDenominationTimeoutMs, &ret);
    outcome.ok = ret.iResult == 0 && ret.cStatus == 's';
    if (outcome.ok) {
        // The answer's data is clipped to the ucData buffer before it is turned into names,
        // whatever length the module reports.
        outcome.names = denominationNames(
            {ret.ucData, std::min<std::size_t>(ret.uiDataLen, sizeof ret.ucData)});
        outcome.line = tab4Text(texts, Tab4Text::ReadSuccessful);
    } else {
        outcome.line = tab4Text(texts, Tab4Text::OperateFailed);
    }
    return outcome;
}

DenominationOutcome writeDenominations(OVR31Dev& dev, const CTexts& texts,
                                       const std::vector<std::string>& checked, tReturnData& ret) {
    DenominationOutcome outcome;
    const auto data = setConfigData(checked);
    dev.iCommand_Code('W', data.data(), static_cast<unsigned int>(data.size()),
                      kDenominationTimeoutMs, &ret);
    outcome.ok = ret.iResult == 0 && ret.cStatus == 's';
    if (outcome.ok)
        outcome.line = tab4Text(texts, Tab4Text::SetSuccessful);
    else if (ret.iResult == 0 && ret.cStatus == 'w')
        outcome.line = wrongCodeLines(
            texts, {ret.ucData, std::min<std::size_t>(ret.uiDataLen, sizeof ret.ucData)});
    else
        outcome.line = tab4Text(texts, Tab4Text::OperateFailed);
    return outcome;
}

std::string wrongCodeLines(const CTexts& texts, std::span<const std::uint8_t> data) {
    std::string out;
    const std::string& label = tab4Text(texts, Tab4Text::WrongMoneyCode);
    // Each byte pair gives one entry, numbered from 0; for example, the third pair is shown as
    // [2]. The label is repeated before every pair.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char code[48];
        std::snprintf(code, sizeof code, "[%zu]:0x%X%X ", i / 2, data[i], data[i + 1]);
        out += label + code;
    }
    return out;
}

}  // namespace vr31bench
