// Out-of-process activation as activation.cpp calls it: reach (or start) the local server of a
// class and ask it for the class object or a new instance. Internal.
#pragma once

#include <string>

#include "kova/com/unknown.h"

namespace kova::com::detail {

// `command` is the class's LocalServer32 value.
HRESULT remoteGetClassObject(REFCLSID clsid, const std::string& command, REFIID riid, void** ppv);
HRESULT remoteCreateInstance(REFCLSID clsid, const std::string& command, REFIID riid, void** ppv);

}  // namespace kova::com::detail
