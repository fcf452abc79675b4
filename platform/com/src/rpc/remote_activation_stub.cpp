// Placeholder until out-of-process activation lands.
#include "remote_activation.h"

namespace kova::com::detail {
HRESULT remoteGetClassObject(REFCLSID, const std::string&, REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}
HRESULT remoteCreateInstance(REFCLSID, const std::string&, REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}
}  // namespace kova::com::detail
