// Error messages, the success line and confirmations of the editor's verbs.
#include "CommandSupport.h"

#include <ostream>

namespace kova::regtool {

// Maps the error codes the editor expects to fixed sentences; any other code is shown by its
// number as "Registry error N.".
std::string errorMessage(ErrorCode code) {
    switch (code) {
        case err::kFileNotFound:
            return "The system was unable to find the specified registry key or value.";
        case err::kAccessDenied:
            return "Access is denied.";
        case err::kInvalidParameter:
            return "Invalid key or value name.";
        case err::kKeyDeleted:
            return "The key was deleted by another program.";
        case registry::kRegistryIoFailed:
            return "The registry database could not be read or written.";
        default:
            return "Registry error " + std::to_string(code) + ".";
    }
}

int fail(Io& io, const std::string& message) {
    io.err << "ERROR: " << message << "\n";
    return 1;
}

int fail(Io& io, ErrorCode code) {
    return fail(io, errorMessage(code));
}

int succeed(Io& io) {
    io.out << kSuccessLine << "\n";
    return 0;
}

bool confirmed(Io& io, bool force, const std::string& question, const std::string& refusal,
               int* status) {
    // /f skips the question entirely, even when no confirm callback is set.
    if (force) return true;
    // A missing callback counts as no terminal: the answer is nullopt, so the refusal is reported
    // as an ERROR with status 1.
    const std::optional<bool> answer = io.confirm ? io.confirm(question) : std::nullopt;
    if (!answer) {
        *status = fail(io, refusal);
        return false;
    }
    // A "no" is a cancellation rather than an error: its message goes to standard output with no
    // ERROR line, yet the exit status is still 1.
    if (!*answer) {
        io.out << "The operation was canceled by the user.\n";
        *status = 1;
        return false;
    }
    return true;
}

}  // namespace kova::regtool
