// The three runs of wirelane-cli on one ONetwork each: a reachability check, a client session
// running commands in order, a server session printing (and echoing) what it receives.
// Each returns the exit code: 0 when every call returned 0, 1 otherwise.
#pragma once

#include "CommandLine.h"

namespace wirelanecli {

int runPing(const Invocation& invocation);
int runConnect(const Invocation& invocation);
// Until invocation.seconds pass, or SIGINT/SIGTERM arrives (then it closes and ends normally).
int runServe(const Invocation& invocation);

}  // namespace wirelanecli
