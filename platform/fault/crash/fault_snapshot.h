// What the signal handler hands to the report helper: a fixed-size record filled with plain
// stores from the signal's context, sent in one datagram. No pointers into the faulting process
// except addresses the helper reads through the process's memory.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

namespace kova::fault::crash {

// The machine's registers under neutral names; on x86-64 "ax" holds RAX, on i386 EAX.
struct Registers {
    std::uint64_t ax, bx, cx, dx, si, di, bp, sp, ip, flags;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;  // x86-64 only
    std::uint64_t fsBase, gsBase, errorCode, trapNumber;
    std::uint16_t cs, ss, ds, es, fs, gs;
};

enum class ReportKind : std::uint32_t { unhandled = 1, caught = 2 };

inline constexpr unsigned kMaxSourceName = 256;

struct FaultSnapshot {
    ReportKind kind;
    std::int32_t signal;
    std::int32_t siCode;
    std::uint32_t code;
    std::uint32_t parameterCount;
    std::uint64_t parameters[2];
    std::uint64_t dataAddress;  // si_addr
    pid_t pid;
    pid_t tid;
    std::int64_t seconds;  // wall clock of the fault
    std::int64_t nanoseconds;
    Registers registers;
    std::int32_t sourceLine;
    char sourceFile[kMaxSourceName];
};

// Fills the snapshot from a signal's information and context. Async-signal-safe.
void capture(FaultSnapshot& snapshot, ReportKind kind, int signal, const siginfo_t* info,
             const void* context);

}  // namespace kova::fault::crash
