// Listening sockets handed over by a service manager (socket activation). Internal.
#pragma once

#include <string>

namespace kova::com::rpc {

// A duplicate of the listening Unix stream socket this process inherited bound to `path`, or -1.
// Inherited means: LISTEN_PID names this process and LISTEN_FDS counts descriptors from 3 on, as
// a service manager passes them. The original descriptors stay open for the life of the process,
// so a class that is suspended and resumed again gets the same socket back.
int inheritedListener(const std::string& path);

}  // namespace kova::com::rpc
