// The faulting process as the report helper sees it from outside: its memory (read through the
// kernel, never by touching the broken process's heap), its modules with their symbols and
// source lines (libdw), and the call stack walked from a snapshot's registers. Helper side only.
#pragma once

#include <elfutils/libdwfl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fault_snapshot.h"

namespace kova::fault::crash {

// Registers of one frame in DWARF numbering (x86-64: 0 rax ... 7 rsp, 16 rip; i386: 0 eax ...
// 8 eip). Only those the unwinder could recover are valid.
inline constexpr unsigned kFrameRegisters = 17;
struct Frame {
    std::uint64_t pc = 0;
    bool activation = false;  // the fault itself: the pc is exact, not a return address
    std::uint64_t registers[kFrameRegisters] = {};
    std::uint32_t validRegisters = 0;
    std::uint64_t lookupPc() const { return activation ? pc : pc - 1; }
    std::optional<std::uint64_t> reg(unsigned n) const {
        if (n < kFrameRegisters && (validRegisters >> n & 1)) return registers[n];
        return std::nullopt;
    }
};

// Where an address lies: module, ELF section (index counted from 1, offset in it), symbol.
struct Location {
    Dwfl_Module* module = nullptr;
    std::string modulePath;
    std::string moduleName;  // the file name alone
    unsigned section = 0;
    std::uint64_t sectionOffset = 0;
    std::string symbol;  // demangled; empty when none
    std::uint64_t displacement = 0;
    bool insideSymbol = false;  // within the symbol's size
    std::string sourceFile;
    int line = 0;
};

class ProcessImage {
  public:
    explicit ProcessImage(pid_t pid);
    ~ProcessImage();
    ProcessImage(const ProcessImage&) = delete;
    ProcessImage& operator=(const ProcessImage&) = delete;

    bool ready() const { return dwfl_ != nullptr; }
    pid_t pid() const { return pid_; }
    Dwfl* dwfl() const { return dwfl_; }

    // Bytes of the process's memory; false when any of them cannot be read.
    bool read(std::uint64_t address, void* out, std::size_t length) const;

    // The faulting thread's frames, innermost first, at most `limit`. One walk per image.
    std::vector<Frame> walk(const FaultSnapshot& snapshot, std::size_t limit);

    Location locate(std::uint64_t address) const;

  private:
    pid_t pid_;
    Dwfl* dwfl_ = nullptr;
    bool attached_ = false;
};

}  // namespace kova::fault::crash
