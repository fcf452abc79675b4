// What the editor's verbs share: the messages of registry errors, failing with "ERROR: ..." and
// the confirmation rule for operations that overwrite or delete.
#pragma once

#include <string>

#include "Commands.h"
#include "KeyPath.h"
#include "kova/registry.h"

namespace kova::regtool {

inline constexpr const char* kSuccessLine = "The operation completed successfully.";
inline constexpr const char* kInvalidKeyName = "Invalid key name.";

// The reason a registry call failed, in reg.exe's words where it has some.
std::string errorMessage(ErrorCode code);

// Writes "ERROR: <message>" to standard error and returns the error exit status (1).
int fail(Io& io, const std::string& message);
int fail(Io& io, ErrorCode code);

// Writes the success line and returns 0.
int succeed(Io& io);

// Whether an overwriting or deleting operation may go ahead: yes with /f; otherwise the answer of
// the person at the terminal; without a terminal, an error saying `refusal`. `*status` is the
// exit status to return when it may not.
bool confirmed(Io& io, bool force, const std::string& question, const std::string& refusal,
               int* status);

}  // namespace kova::regtool
