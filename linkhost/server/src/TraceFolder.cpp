// Choosing the folder of the server's trace log and crash report.
#include "linkhost/server/TraceFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace linkhost {

namespace {

TraceFolderChoice FallBack(const std::string& configured, const std::string& why,
                           const std::filesystem::path& besideExecutable) {
    return {besideExecutable, "linkhost: TraceFolder \"" + configured + "\" " + why +
                                  "; traces go beside the executable in " +
                                  besideExecutable.string()};
}

}  // namespace

TraceFolderChoice ChooseTraceFolder(const std::string& configured,
                                    const std::filesystem::path& besideExecutable) {
    if (configured.empty()) return {besideExecutable, {}};
    const std::filesystem::path folder(configured);
    // Relative to whatever folder the server happened to start in would scatter the traces.
    if (!folder.is_absolute())
        return FallBack(configured, "is a relative path (an absolute one is needed)",
                        besideExecutable);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return FallBack(configured, "cannot be created: " + ec.message(), besideExecutable);
    if (!std::filesystem::is_directory(folder, ec))
        return FallBack(configured, "is not a folder", besideExecutable);
    // The trace opens its file later and quietly; find out now, while there is someone to tell.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return FallBack(configured, std::string("is not writable: ") + std::strerror(errno),
                        besideExecutable);
    return {folder, {}};
}

}  // namespace linkhost
