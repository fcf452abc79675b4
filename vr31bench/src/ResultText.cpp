// Result texts, note lines, counters and the note list of page 1, built as the tool's rules say.
#include "vr31bench/ResultText.h"

#include <cstdio>

namespace vr31bench {
namespace {

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // Sized by a first pass: a reply text may run to 2,047 characters and is never cut.
    const int length = std::snprintf(nullptr, 0, pattern, args...);
    // snprintf reports an encoding error as a negative length; that, and an empty result, give an
    // empty string.
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    // The extra byte lets snprintf write its terminator onto the string's own closing null.
    std::snprintf(text.data(), text.size() + 1, pattern, args...);
    return text;
}

}  // namespace

// 'B' picks its label by sub; any command without a case is labelled by its own character.
std::string commandLabel(const CTexts& texts, char command, char sub) {
    switch (command) {
        case 'A':
            return texts.tab1(0);
        case 'B':
            return texts.tab1(sub == '1' ? 27 : 26);
        case 'C':
            return texts.tab1(1);
        case 'E':
            return texts.tab1(9);
        case 'M':
            return texts.tab1(10);
        case 'Q':
            return texts.tab1(11);
        case 'T':
            return texts.tab1(2);
        case 'V':
            return texts.tab1(8);
        case 'm':
            return texts.tab1(6);
        case 'r':
            return texts.tab1(3);
        default:
            return std::string(1, command);
    }
}

// A time line comes first, then one status line: result 19 has its own text, any other nonzero
// result the general failure text, and success the label, a tab and the time used. A nonzero error
// code adds its line even on success, and commands 'A' and 'm' add the MAC state.
std::string resultText(const CTexts& texts, const std::string& label, char command, int result,
                       const tReturnData& ret, const std::string& extra, const std::tm& now) {
    std::string text = format("%.2d:%.2d:%.2d\r\n", now.tm_hour, now.tm_min, now.tm_sec);
    if (result == 19)
        text += texts.common(1) + "\r\n";
    else if (result != 0)
        text += texts.common(0) + "\r\n";
    else
        text += label + "\r\t" + format("%s %ums", texts.common(6).c_str(), ret.uiUseTime) + "\r\n";
    if (ret.uiErrorCode != 0) text += texts.errorLine(ret.cStatus, ret.uiErrorCode) + "\r\n";
    if (command == 'A' || command == 'm') text += texts.macStateText(ret.usMacState);
    text += extra;
    return text;
}

// Single notes (kinds 1 and 3) count against total_; a batch (kind 2) adds its notes to accepted_
// and zeroes total_. The next single note then restarts both counts: after a batch of 5, one
// accepted note gives 1 / 1.
void CTradeCounters::count(const tRecogniseInfo& info, unsigned int code) {
    if (info.iKind == 1 || info.iKind == 3) {
        if (total_ == 0) accepted_ = 0;
        ++total_;
        if (!isRejectCode(code)) ++accepted_;
    } else if (info.iKind == 2) {
        total_ = 0;
        accepted_ += static_cast<int>(info.uiNoteCount);
    }
}

std::string CTradeCounters::rateText(int kind) const {
    if (kind == 2) return format("%d", accepted_);
    // 3 accepted out of 4 gives "3 / 4 = 75.00%"; no notes gives 0.00%.
    const double rate = total_ == 0 ? 0.0 : accepted_ * 100.0 / total_;
    return format("%d / %d = %.2f%%", accepted_, total_, rate);
}

// Builds fixed-width columns. Kind 2 lists at most 30 notes; any other kind yields no text.
std::string noteLines(const tRecogniseInfo& info, int total, unsigned int noteMs) {
    const std::string time = format("%ums", noteMs);
    if (info.iKind == 1) {
        const std::string what = info.cRejectTag == 'R' ? std::string("R") + info.szRejectCode
                                                        : std::string(info.szDenomination);
        const std::string position =
            info.cPositionTag ? std::string(1, info.cPositionTag) + info.szPosition : "";
        return format("%-5d%-10s%-15sL%-5u%-10s", total, time.c_str(), what.c_str(), info.uiLength,
                      position.c_str()) +
               "\r\n";
    }
    if (info.iKind == 3) return format("%-5d%-10s%-20s", total, time.c_str(), info.szText) + "\r\n";
    if (info.iKind == 2) {
        const unsigned count = info.uiNoteCount > 30 ? 30 : info.uiNoteCount;
        std::string text = format("Count:%u\r\n", count);
        for (unsigned i = 0; i < count; ++i) {
            text += format("%5u:%-10s", i + 1, info.szNoteList[i]);
            // A line break follows every fourth note and the last one, so 6 notes give lines of 4
            // and 2.
            if (i % 4 == 3 || i + 1 == count) text += "\r\n";
        }
        return text;
    }
    return {};
}

// Batch text is trimmed by characters to kMaxStackChars and then on to the next line start, so no
// partial line remains; other text keeps at most kMaxLines lines.
void CNoteList::add(const tRecogniseInfo& info, const std::string& lines) {
    text_ += lines;
    if (info.iKind == 2) {
        if (text_.size() > kMaxStackChars) {
            text_.erase(0, text_.size() - kMaxStackChars);
            const std::size_t start = text_.find("\r\n");
            // When no line break remains, the whole text is cleared.
            text_.erase(0, start == std::string::npos ? text_.size() : start + 2);
        }
        return;
    }
    int lineCount = 0;
    for (std::size_t at = text_.find("\r\n"); at != std::string::npos;
         at = text_.find("\r\n", at + 2))
        ++lineCount;
    // The oldest lines are dropped first.
    for (; lineCount > kMaxLines; --lineCount) text_.erase(0, text_.find("\r\n") + 2);
}

// Ten slots are reused in turn, so the eleventh text replaces the first.
void CResultRing::add(std::string text) {
    ring_[index_] = std::move(text);
    index_ = (index_ + 1) % 10;
}

}  // namespace vr31bench
