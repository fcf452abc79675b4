// Criteria the Linkhost scenarios share.
#pragma once

#include <string>
#include <vector>

#include "ClientReport.h"
#include "kova/reliability/MemoryWatch.h"
#include "kova/reliability/Scenario.h"

namespace kova::reliability::linkhost {

// Whether this build runs under AddressSanitizer or ThreadSanitizer: their runtimes keep freed
// memory aside (quarantine, shadow, history) and grow with the work done, so a resident size
// that grows says nothing about the server there.
bool sanitizerBuild();

// Checks that the watched memory did not grow, except in a sanitizer build, where the figure is
// reported and the reason it is not judged is said.
void judgeMemory(Report& report, const MemoryWatch& memory, const std::string& what);

// Whether a series sampled over a run (descriptor counts after each kill...) grows: the median of
// its last quarter above the median of its second quarter (the first is warm-up) by more than
// `slack`. Thread pools make such counts move by a few either way.
bool seriesGrows(const std::vector<long>& series, long slack);

// The clients' error tallies, "client N: CALL:HRESULT=COUNT ...; ...", for the report.
std::string clientErrors(const std::vector<ClientResult>& results);

// " (left: socket x2)" for descriptors in `after` that `before` lacks, "" when none.
std::string leftOver(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace kova::reliability::linkhost
