// Loading in-process server libraries and asking them for class objects; unloading those that
// say they can unload. Internal.
#pragma once

#include <string>

#include "kova/com/unknown.h"

namespace kova::com::detail {

HRESULT inprocClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv);
// Asks the library's class object for a new instance while the library cannot be unloaded.
HRESULT inprocCreateInstance(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv);
void freeUnusedInprocLibraries();

}  // namespace kova::com::detail
