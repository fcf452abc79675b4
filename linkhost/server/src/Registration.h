// The server's registration switches: "RegServer" writes the AppID, the class (LocalServer32:
// this executable) and the type library keys; "UnregServer" removes them, except the AppID key
// itself, which keeps what an installer put there (EndpointGroup). A switch is a word after '-'
// or '/', compared without regard to case.
#pragma once

#include <string>
#include <vector>

#include "kova/com/hresult.h"

namespace linkhost {

enum class ServerAction { Serve, Register, Unregister };

// The first registration switch among the arguments decides; anything else (the runtime's
// "-Embedding" among them) means serving.
ServerAction ParseServerAction(const std::vector<std::string>& args);

// `executable` is the absolute path written under LocalServer32.
kova::com::HRESULT RegisterServer(const std::string& executable);
kova::com::HRESULT UnregisterServer(const std::string& executable);

}  // namespace linkhost
