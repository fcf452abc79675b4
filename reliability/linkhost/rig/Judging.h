// Criteria the Linkhost scenarios share.
#pragma once

#include <string>
#include <vector>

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

// " (left: socket x2)" for descriptors in `after` that `before` lacks, "" when none.
std::string leftOver(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace kova::reliability::linkhost
