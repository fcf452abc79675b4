// Where the server writes its trace log (comlog.txt, comlog.bak) and its crash report: the folder
// the TraceFolder option names, or beside the executable. An installed server's own folder is
// read-only to it, so an administrator points the option at a folder its user may write.
#pragma once

#include <filesystem>
#include <string>

namespace linkhost {

struct TraceFolderChoice {
    std::filesystem::path folder;
    // Empty when the configured folder (or none) is used; otherwise one line saying why it was
    // not and where the traces go instead.
    std::string problem;
};

// `configured` empty: `besideExecutable`. Otherwise the configured folder, created when missing
// (with the process umask), when it is an absolute path to a folder this process may write in;
// else `besideExecutable` with the reason in `problem`.
TraceFolderChoice ChooseTraceFolder(const std::string& configured,
                                    const std::filesystem::path& besideExecutable);

}  // namespace linkhost
