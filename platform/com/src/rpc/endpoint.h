// Server endpoints: Unix stream sockets under <systemRoot>/run/com, one per class, owner-only
// or group-restricted, with the peer's credentials checked on both ends. Internal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "kova/com/guid.h"
#include "kova/com/hresult.h"

namespace kova::com::rpc {

// <systemRoot>/run/com/{CLSID}.sock
std::string endpointPath(const CLSID& clsid);
// <systemRoot>/run/com/{CLSID}.lock: serialises starting the class's server.
std::string activationLockPath(const CLSID& clsid);

// The group that may reach the class's server besides its own user: the group named by the
// value EndpointGroup of HKCR\AppID\{the class's AppID}. nullopt: owner only.
std::optional<gid_t> endpointGroup(const CLSID& clsid);

// Connects to a server endpoint and checks that the server runs as this user or root.
// Returns the socket, or -1 with *hr: S_FALSE when nobody answers (no socket, or a stale one),
// E_ACCESSDENIED for a foreign server, RPC_E_DISCONNECTED for other failures.
int connectEndpoint(const std::string& path, HRESULT* hr);

struct Listener {
    int fd = -1;
    std::string path;
    ino_t inode = 0;
    bool inherited = false;  // the service manager's socket: its file is not ours to remove
};
// Creates the listening socket at `path` with mode 0600 (0660 and the group's ownership when a
// group is given), replacing a stale socket; the file appears with its final permissions. A socket
// inherited from a service manager for `path` is taken as it is (its owner set its permissions).
HRESULT listenEndpoint(const std::string& path, std::optional<gid_t> group, Listener* out);
// Removes the socket file only if it is still this listener's and was not inherited.
void unlinkListener(const Listener& l);

// Whether an accepted peer may talk to this server: same user, root, or a member of `group`.
bool peerAllowed(int fd, std::optional<gid_t> group);

}  // namespace kova::com::rpc
