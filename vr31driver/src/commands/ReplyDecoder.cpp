// Reply payload decoding for the command methods.
#include "commands/ReplyDecoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "commands/Currency.h"

namespace kova::vr31 {

namespace {

constexpr std::size_t kDEntry = 4;      // 'D', currency, value, one byte skipped
constexpr std::size_t kShortEntry = 3;  // 'L', 'R' or 'P', one byte, one byte skipped
constexpr std::size_t kMaxNotes = 30;

// Builds a little-endian 16-bit value from b[at] and b[at + 1]. Both callers check that the two
// bytes exist before calling.
std::uint16_t word(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Writes two lowercase hex digits with no terminator, so 0x3c becomes "3c".
void hex2(std::uint8_t value, char* out) {
    constexpr char kDigits[] = "0123456789abcdef";
    out[0] = kDigits[value >> 4];
    out[1] = kDigits[value & 0x0F];
}

// The currency code is cut to the size of szCurrency. The text, code and value all come from the
// same two bytes.
void fillDenomination(std::uint8_t currency, std::uint8_t valueByte, tRecogniseInfo& info) {
    denominationText(currency, valueByte, info.szDenomination);
    const auto code = currencyCode(currency);
    std::copy_n(code.data(), std::min(code.size(), sizeof info.szCurrency), info.szCurrency);
    info.uiValue = faceValue(valueByte);
}

bool decodeEntries(std::span<const std::uint8_t> data, tRecogniseInfo& info) {
    // Kind 1 and accepted are set up front, and a later 'R' entry clears accepted.
    info.iKind = 1;
    info.ucAccepted = 1;
    for (std::size_t i = 0; i < data.size();) {
        const std::uint8_t tag = data[i];
        const std::size_t size = tag == 'D' ? kDEntry : kShortEntry;
        // A byte that is none of the four tags ends the walk successfully, so bytes after the last
        // entry are ignored.
        if (tag != 'D' && tag != 'L' && tag != 'R' && tag != 'P') break;  // end of the entries
        // An entry cut short by the end of the data fails the whole decode, and fields from
        // earlier entries stay set until the caller wipes them.
        if (data.size() - i < size) return false;
        switch (tag) {
            case 'D':
                // A repeated tag overwrites the earlier one. For example, {'D', 3, 0x25, x, 'L',
                // 120, x} gives "USD_20B" and uiLength 120.
                fillDenomination(data[i + 1], data[i + 2], info);
                break;
            case 'L':
                info.uiLength = data[i + 1];
                break;
            case 'R':
                info.cRejectTag = 'R';
                info.ucAccepted = 0;
                hex2(data[i + 1], info.szRejectCode);
                break;
            case 'P':
                info.cPositionTag = 'P';
                hex2(data[i + 1], info.szPosition);
                break;
        }
        i += size;
    }
    return true;
}

bool decodeNoteList(std::span<const std::uint8_t> data, tRecogniseInfo& info) {
    // The layout is 'M', a count, then count pairs of currency and value bytes. {'M', 2, c1, v1,
    // c2, v2} gives two note texts, and bytes after the last pair are ignored.
    if (data.size() < 2) return false;
    const std::size_t count = data[1];
    // More than kMaxNotes notes, or fewer bytes than the pairs need, fails before anything is
    // written.
    if (count > kMaxNotes || data.size() - 2 < 2 * count) return false;
    info.iKind = 2;
    info.uiNoteCount = static_cast<unsigned int>(count);
    for (std::size_t n = 0; n < count; ++n)
        denominationText(data[2 + 2 * n], data[3 + 2 * n], info.szNoteList[n]);
    return true;
}

void decodeText(std::span<const std::uint8_t> data, tRecogniseInfo& info) {
    info.iKind = 3;
    std::size_t out = 0;
    for (std::uint8_t byte : data) {
        // A dash goes before output positions 2, 7, 12 and 17, and the 'T' tag byte itself is
        // copied too. "T1234567" becomes "T1-2345-67".
        if (out == 2 || out == 7 || out == 12 || out == 17) info.szText[out++] = '-';
        info.szText[out++] = static_cast<char>(byte);
    }
}

}  // namespace

void unpackHeader(std::span<const std::uint8_t> header, tReturnData& ret) {
    // Fewer than 3 bytes fill nothing, and 3 to 6 bytes fill only the status and error code. The
    // status is lowercased and the error code is little-endian, so bytes 0x34, 0x12 give 0x1234.
    if (header.size() < 3) return;
    ret.cStatus = static_cast<char>(std::tolower(header[0]));
    ret.uiErrorCode = static_cast<unsigned int>(header[2]) * 256u + header[1];
    if (header.size() < kReplyHeader) return;
    ret.usSensor = word(header, 3);
    ret.usMacState = word(header, 5);
}

bool unpackReply(std::span<const std::uint8_t> payload, tReturnData& ret) {
    if (payload.size() < kReplyHeader) return false;
    const auto data = payload.subspan(kReplyHeader);
    // Oversized data is refused before any field is written, so a false result leaves ret
    // untouched.
    if (data.size() > sizeof ret.ucData) return false;
    unpackHeader(payload, ret);
    std::copy(data.begin(), data.end(), ret.ucData);
    ret.uiDataLen = static_cast<unsigned int>(data.size());
    return true;
}

bool decodeNoteInfo(std::span<const std::uint8_t> data, tRecogniseInfo& info) {
    // Empty data is a valid reply of kind 4, with nothing else set.
    if (data.empty()) {
        info.iKind = 4;
        return true;
    }
    // The text form grows by four separators; refuse what the record cannot hold.
    if (data[0] == 'T') {
        if (data.size() + 4 > sizeof info.szText) return false;
        decodeText(data, info);
        return true;
    }
    // Any first byte other than 'T' or 'M' is read as an entry list. If that byte is not a tag
    // either, the list ends at once, giving kind 1 with no entries.
    return data[0] == 'M' ? decodeNoteList(data, info) : decodeEntries(data, info);
}

bool decodeCisPara(std::span<const std::uint8_t> data, tCISPara& para) {
    struct Field {
        char name[3];
        unsigned int tCISPara::*member;
    };
    static constexpr Field kFields[] = {{"IL", &tCISPara::uiIL}, {"IW", &tCISPara::uiIW},
                                        {"ML", &tCISPara::uiML}, {"MN", &tCISPara::uiMN},
                                        {"TL", &tCISPara::uiTL}, {"TN", &tCISPara::uiTN}};
    constexpr std::size_t kTagStep = 6;  // tag, letter, colon, two value bytes, separator
    // Bytes that do not start a tag, such as separators, are stepped over one at a time.
    for (std::size_t i = 0; i < data.size();) {
        const std::uint8_t tag = data[i];
        // A tag is 'I', 'M' or 'T', then a letter and a colon. The size test guards the reads of
        // the two bytes after the tag.
        const bool isTag = (tag == 'I' || tag == 'M' || tag == 'T') && data.size() - i >= 3 &&
                           std::isalpha(data[i + 1]) && data[i + 2] == ':';
        if (!isTag) {
            ++i;
            continue;
        }
        if (data.size() - i < 5) return false;  // the value is cut short
        // Values are little-endian: "IL:" followed by 0xFA, 0x00 sets uiIL to 250. A tag missing
        // from the table is skipped without effect, and a repeated tag keeps its last value.
        for (const Field& f : kFields)
            if (f.name[0] == static_cast<char>(tag) && f.name[1] == static_cast<char>(data[i + 1]))
                para.*f.member = word(data, i + 3);
        // The step includes the separator byte, so the next tag is looked for right after it. A
        // step past the end simply ends the loop.
        i += kTagStep;
    }
    return true;
}

tCISPara defaultCisPara() {
    return tCISPara{250, 150, 750, 3, 750, 1};
}

}  // namespace kova::vr31
