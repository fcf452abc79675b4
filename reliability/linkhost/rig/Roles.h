// The processes a Linkhost scenario starts are the scenario program itself in another role:
//
//   --device PORT          the echo device on a pseudo-terminal published as COM PORT, its line
//                          left at the system's default settings; "ready LINE", then it echoes
//                          until SIGTERM
//   --client loop ID SECONDS LATENCIES
//                          exchanges for SECONDS or until SIGTERM (see below), the latency of each
//                          successful one in LATENCIES (native 32-bit microseconds)
//   --client victim hold|receive|call|queue
//                          one client caught in a state, announced on a line, until killed
//
// An exchange takes the exclusive section, sends a request unique to the client and its count,
// reads the echo until it is complete, releases the section and compares. A loop client goes on
// through failures (reconnecting when the server went away) and reports on standard output:
//   ready                           the link is configured
//   fail NANOS CALL HRESULT         the first failed exchange after a good one
//   ok NANOS FAILED                 the first good exchange after FAILED failed ones, or after
//                                   more than a second without one (a client that waited)
//   done exchanges=N mismatches=M failed=F longest=CALL:MS
//   errors CALL:HRESULT=COUNT...
// NANOS is the steady clock, the same in every process.
#pragma once

#include <chrono>
#include <optional>

#include "kova/reliability/Scenario.h"
#include "linkhost/device/CommConfig.h"

namespace kova::reliability::linkhost {

// The exit code of the role named on the command line; nothing when none is named.
std::optional<int> runRole(int argc, char** argv);

// The main of a scenario program: the role named on the command line, or else the scenario `run`
// with its options (`full` and `quick` are the durations without --seconds), activation allowed
// the time a loaded machine needs to start a server, an exception reported as a failure.
int scenarioMain(int argc, char** argv, const char* name, std::chrono::seconds full,
                 std::chrono::seconds quick, int (*run)(const ScenarioOptions&));

// The link every client of a scenario configures: the scenario's port, 115200 baud, 8N1.
::linkhost::tCommCfg comLink();

// Time-outs of an exchange's calls, in milliseconds: generous, since the scenarios run on build
// machines whose load stalls a process for seconds; an answer that takes longer is a finding.
// (A receive that times out leaves its late answer to the next owner of the line.)
inline constexpr int kSectionTimeoutMs = 60000;
inline constexpr int kRecvTimeoutMs = 10000;
// SendData's own bound in the server.
inline constexpr int kSendTimeoutMs = 10000;

}  // namespace kova::reliability::linkhost
