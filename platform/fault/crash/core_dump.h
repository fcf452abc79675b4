// A dump of the faulting process as an ELF core file that gdb and elfutils open
// ("gdb <executable> <dump>"), written from outside while the faulting thread waits in its
// signal handler; the other threads run on. Holds the faulting thread's registers, the auxiliary
// vector, the mapped files and the process's writable and anonymous memory (file-backed
// read-only mappings only by their first page: the debugger reads them from the files).
// Helper side only.
#pragma once

#include <string>

#include "fault_snapshot.h"
#include "process_image.h"

namespace kova::fault::crash {

// Creates `path` (mode 0600: it holds the process's memory). False when nothing was written.
bool writeCoreDump(const std::string& path, const ProcessImage& image, const FaultSnapshot& s);

}  // namespace kova::fault::crash
