// Marshalling of the runtime's own interfaces (class factories, connection points and the
// enumerators), registered in every process that uses the protocol. Internal.
#pragma once

namespace kova::com::rpc {
void registerStandardInterfaces();
}
