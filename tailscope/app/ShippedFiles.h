// The files the viewer ships inside itself and writes beside itself when they are missing: the two
// language files and Config.ini in Language/TAILSCOPE, and TAILSCOPE.ini. Files that exist are
// never touched, so a user's edits stay.
#pragma once

#include <filesystem>

namespace tailscope {

void writeShippedFilesWhenMissing(const std::filesystem::path& folder);

}  // namespace tailscope
