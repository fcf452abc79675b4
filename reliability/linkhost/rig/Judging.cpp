// The shared criteria of the Linkhost scenarios.
#include "Judging.h"

#include <algorithm>

#include "ClientReport.h"
#include "LinkhostRig.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizer instrumentation through __has_feature; the nested #if keeps compilers
// without that macro from seeing it used as a function.
#define KOVA_RELIABILITY_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces the same two sanitizers by these predefined macros instead, so either compiler
// sets the flag.
#define KOVA_RELIABILITY_SANITIZED 1
#endif

namespace kova::reliability::linkhost {

bool sanitizerBuild() {
#ifdef KOVA_RELIABILITY_SANITIZED
    return true;
#else
    return false;
#endif
}

void judgeMemory(Report& report, const MemoryWatch& memory, const std::string& what) {
    // In a sanitizer build no pass or fail is recorded for this criterion; the report gets only
    // the explanation.
    if (sanitizerBuild()) {
        report.text(
            "Memory growth is judged in the release build only: a sanitizer's runtime "
            "keeps freed memory aside and grows with the work done.");
        return;
    }
    report.check(!memory.grows(), what);
}

namespace {

// Copies the range so nth_element can reorder it without touching the caller's series. For an even
// count it takes the upper middle value, e.g. {3, 9, 5, 7} gives index 2 after partial sorting, so
// 7. An empty range gives 0.
long medianOf(std::vector<long>::const_iterator first, std::vector<long>::const_iterator last) {
    std::vector<long> values(first, last);
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

bool seriesGrows(const std::vector<long>& series, long slack) {
    // With 10 samples quarter is 2: the last quarter is samples 8 and 9, the second is samples 2
    // and 3. With fewer than 4 samples quarter is 0 and the series never counts as growing.
    const auto quarter = static_cast<std::ptrdiff_t>(series.size() / 4);
    if (quarter == 0) return false;
    return medianOf(series.end() - quarter, series.end()) >
           medianOf(series.begin() + quarter, series.begin() + 2 * quarter) + slack;
}

std::string clientErrors(const std::vector<ClientResult>& results) {
    std::string text;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Clients with neither error tallies nor mismatches are left out; the text is "none" when
        // every client is.
        if (results[i].errors.empty() && results[i].mismatches == 0) continue;
        text += (text.empty() ? "" : "; ") + std::string("client ") + std::to_string(i) + ": " +
                results[i].errors;
        if (results[i].mismatches > 0)
            text += " mismatches=" + std::to_string(results[i].mismatches);
    }
    return text.empty() ? "none" : text;
}

std::string leftOver(const std::vector<std::string>& before,
                     const std::vector<std::string>& after) {
    const std::string added = addedDescriptors(before, after);
    return added.empty() ? "" : " (more than before: " + added + ")";
}

}  // namespace kova::reliability::linkhost
