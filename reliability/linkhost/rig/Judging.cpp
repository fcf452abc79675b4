// The shared criteria of the Linkhost scenarios.
#include "Judging.h"

#include "LinkhostRig.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOVA_RELIABILITY_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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
    if (sanitizerBuild()) {
        report.text(
            "Memory growth is judged in the release build only: a sanitizer's runtime "
            "keeps freed memory aside and grows with the work done.");
        return;
    }
    report.check(!memory.grows(), what);
}

std::string leftOver(const std::vector<std::string>& before,
                     const std::vector<std::string>& after) {
    const std::string added = addedDescriptors(before, after);
    return added.empty() ? "" : " (more than before: " + added + ")";
}

}  // namespace kova::reliability::linkhost
