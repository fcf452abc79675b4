// Starting a local server for activation: the LocalServer32 command line, run detached from
// the client with "-Embedding", and a pipe on which the server says it is up. Internal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kova/com/hresult.h"

namespace kova::com::rpc {

// Splits a LocalServer32 value into program and arguments: a quoted first word may hold
// spaces; an unquoted value that names an existing file is taken whole.
std::vector<std::string> splitCommand(const std::string& command);

// Starts the server and waits until it has resumed its class objects (S_OK). The server runs
// in its own session and is not a child of the client. CO_E_SERVER_EXEC_FAILURE when it cannot
// be started, ends first, or does not come up within `timeout`; a server that is still running
// then is ended (SIGTERM, and SIGKILL when it has not ended 2 s later).
HRESULT startServer(const std::string& command, std::chrono::milliseconds timeout);

}  // namespace kova::com::rpc
