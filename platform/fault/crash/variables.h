// The parameters and locals of a frame and the global variables of a module, as far as the
// module's DWARF describes them, each as one listing line: "Parameter 'count' = 2A",
// "Local 'name' = \"text\"", "Local 'point' x y" (members of an aggregate), "Local 'r'" (in a
// register, no address). Helper side only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "process_image.h"

namespace kova::fault::crash {

// The frame's canonical frame address (the caller's stack pointer before the call) from the
// module's call frame information.
std::optional<std::uint64_t> frameCfa(Dwfl_Module* module, const Frame& frame);

std::vector<std::string> frameVariables(const ProcessImage& image, const Frame& frame);

// Variables with a static address defined at the top of the module's compilation units (and in
// their namespaces), at most `limit`.
std::vector<std::string> moduleGlobals(const ProcessImage& image, Dwfl_Module* module,
                                       std::size_t limit);

}  // namespace kova::fault::crash
