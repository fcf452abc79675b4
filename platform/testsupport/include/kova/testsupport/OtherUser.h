// Running a piece of a test as another user, for permission cases that root itself would pass:
// a forked child drops to the unprivileged user "nobody" and reports through its exit code.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace kova::testsupport {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Whether this process may switch users (it runs as root); tests skip the cases that need it
// otherwise.
bool canRunAsOtherUser();

// Runs `body` in a child process as kNobodyUid/kNobodyGid with no supplementary groups and
// returns its result (0-255), or -1 when the child could not be started, switch user or
// ended by a signal. The child ends with _exit: no test framework code runs in it.
int runAsNobody(const std::function<int()>& body);

// Lets other users reach `path` through every folder from `from` down to it (adds the
// search permission for others); a test root is private to its creator otherwise.
void openPathForOthers(const std::filesystem::path& from, const std::filesystem::path& path);

}  // namespace kova::testsupport
