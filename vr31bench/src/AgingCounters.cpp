// [TIRECOUNT] of Setting.ini through the profile functions (safe from any thread).
#include "vr31bench/AgingCounters.h"

#include <string>

#include "kova/profile.h"

namespace vr31bench {
namespace {

// Maps each test to its [TIRECOUNT] key; Custom leaves the switch and shares the final return, so
// it and any value outside the enum use "CustCount".
const char* key(AgingTest test) {
    switch (test) {
        case AgingTest::Machine:
            return "InitCount";
        case AgingTest::EMagnet:
            return "EMCycCount";
        case AgingTest::Custom:
            break;
    }
    return "CustCount";
}

}  // namespace

// Reads the count from file_ with 0 passed as the fallback value.
int CAgingCounters::load(AgingTest test) const {
    return kova::profile::getInt("TIRECOUNT", key(test), 0, file_.string());
}

// The count is written as decimal text; the result is whatever the profile write reports.
bool CAgingCounters::store(AgingTest test, int value) const {
    return kova::profile::writeString("TIRECOUNT", key(test), std::to_string(value).c_str(),
                                      file_.string());
}

}  // namespace vr31bench
