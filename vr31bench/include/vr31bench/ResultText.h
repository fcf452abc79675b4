// What page 1 shows after a command: the result text, the note lines of a fetched note, the note
// list and the acceptance rate. Plain functions and values; no window, no driver calls.
#pragma once

#include <ctime>
#include <string>

#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

// The label of a command letter ('B' and the like take their sub-command).
std::string commandLabel(const CTexts& texts, char command, char sub = 0);

// The result text: time, outcome with label and elapsed time, the module's error line, then
// `extra` (for 'A' and 'm' the machine-state text is added here). Lines end with CR LF.
std::string resultText(const CTexts& texts, const std::string& label, char command, int result,
                       const tReturnData& ret, const std::string& extra, const std::tm& now);

// Whether a module code is a reject code (0x0200 to 0x02FF).
constexpr bool isRejectCode(unsigned int code) {
    return code >= 0x0200 && code <= 0x02FF;
}

// Accepted and total notes, and the rate text.
class CTradeCounters {
  public:
    // Counts a fetched note of kind 1 or 3, or a stack of kind 2.
    void count(const tRecogniseInfo& info, unsigned int code);
    std::string rateText(int kind) const;
    void reset() { accepted_ = total_ = 0; }
    int accepted() const { return accepted_; }
    int total() const { return total_; }

  private:
    int accepted_ = 0;
    int total_ = 0;
};

// The note line(s) for a fetched note; `total` is the note's count, `noteMs` its time.
std::string noteLines(const tRecogniseInfo& info, int total, unsigned int noteMs);

// The note list: at most 10 single-note lines (the oldest leaves first); stack lists keep the
// last 700 characters, cut at a line start.
class CNoteList {
  public:
    static constexpr int kMaxLines = 10;
    static constexpr std::size_t kMaxStackChars = 700;
    void add(const tRecogniseInfo& info, const std::string& lines);
    void clear() { text_.clear(); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Ring of the last 10 result texts.
class CResultRing {
  public:
    void add(std::string text);
    const std::string& last() const { return ring_[(index_ + 9) % 10]; }

  private:
    std::string ring_[10];
    int index_ = 0;
};

}  // namespace vr31bench
