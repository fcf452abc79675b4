// The server's registration switches: "RegServer"/"RegServerS" write the AppID, the class
// (LocalServer32: this executable) and the type library keys; "UnregServer"/"UnregServerS"
// remove them. A switch is a word after '-' or '/', compared without regard to case.
#pragma once

#include <string>
#include <vector>

#include "kova/com/hresult.h"

namespace annalist {

enum class ServerAction { Serve, Register, Unregister };

// The first registration switch among the arguments decides; anything else (the runtime's
// "-Embedding" among them) means serving.
ServerAction parseServerAction(const std::vector<std::string>& args);

// `executable` is the absolute path written under LocalServer32.
kova::com::HRESULT registerServer(const std::string& executable);
kova::com::HRESULT unregisterServer(const std::string& executable);

}  // namespace annalist
