// Registration of component classes in HKEY_CLASSES_ROOT: the CLSID key with its server
// (InprocServer32 with ThreadingModel, or LocalServer32), ProgID and version-independent ProgID
// (with CurVer), AppID, Programmable and TypeLib, the AppID keys and type library keys; removal
// again; and the look-ups activation needs. Writing happens in servers' register entry points
// and RegServer switches; nothing here loads or starts a server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kova/com/guid.h"
#include "kova/com/hresult.h"

namespace kova::com {

enum class ServerKind { InProc, Local };

struct ClassRegistration {
    CLSID clsid;
    std::string description;               // "Comm Class"
    std::string progId;                    // "Linkhost.Comm.1"; empty: none
    std::string versionIndependentProgId;  // "Linkhost.Comm"; empty: none
    ServerKind kind = ServerKind::InProc;
    std::string serverPath;      // the library, or the executable (it may carry arguments)
    std::string threadingModel;  // InprocServer32's ThreadingModel ("Both"); empty: none
    std::optional<GUID> appId;
    std::optional<GUID> typeLib;
    bool programmable = false;
};

struct TypeLibRegistration {
    GUID libid;
    std::string version = "1.0";
    std::string helpString;  // "Linkhost 1.0 Type Library"
    std::string path;        // the binary that describes the library
};

// Rewrites HKCR\CLSID\{clsid} from scratch and (over)writes the ProgID keys.
HRESULT registerClass(const ClassRegistration& reg);
// Removes HKCR\CLSID\{clsid} and the ProgID keys that still name this class. A class that is
// not registered is not an error.
HRESULT unregisterClass(const ClassRegistration& reg);

// HKCR\AppID\{appid} = name and, when exeName is given, HKCR\AppID\<exeName> with value AppID.
HRESULT registerAppId(const GUID& appId, std::string_view name, std::string_view exeName = {});
HRESULT unregisterAppId(const GUID& appId, std::string_view exeName = {});

// HKCR\TypeLib\{libid}\<version> = helpString, with 0\linux = path, FLAGS and HELPDIR.
HRESULT registerTypeLib(const TypeLibRegistration& reg);
HRESULT unregisterTypeLib(const GUID& libid, std::string_view version);

// The CLSID a ProgID names (a version-independent one works too; it names its class directly).
// CO_E_CLASSSTRING when no such ProgID is registered or its CLSID value is malformed.
HRESULT clsidFromProgId(std::string_view progId, CLSID* clsid);
// Accepts "{...}" as well as a ProgID.
HRESULT clsidFromString(std::string_view text, CLSID* clsid);

// The server registered for a class: the library path (InprocServer32) or the command line
// (LocalServer32). REGDB_E_CLASSNOTREG when the class or that server key is missing,
// REGDB_E_READREGDB when the registry cannot be read.
HRESULT inprocServerPath(const CLSID& clsid, std::string* path);
HRESULT localServerCommand(const CLSID& clsid, std::string* command);

}  // namespace kova::com
