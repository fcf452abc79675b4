// The link record InitComm2 gets for the link the command line describes, and the fields that
// the config command prints from the record the server reports back.
#pragma once

#include <vector>

#include "CommandLine.h"
#include "ResultPrinter.h"
#include "linkhost/device/CommConfig.h"

namespace linkhost::cli {

tCommCfg2 linkRecord(const LinkOptions& link);

// The settings of `record` by name, in the tool's own words ("parity": "even", "stop": "1.5").
std::vector<Field> configFields(const tCommCfg2& record);

}  // namespace linkhost::cli
