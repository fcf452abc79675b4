// The Windows exception codes that fault reports name, and how a Linux signal maps onto them:
// the code, the exception parameters (for an access violation: read/write and the address) and
// the name, or the system's text for a code outside the table.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kova::fault {

inline constexpr std::uint32_t kBreakpoint = 0x80000003u;
inline constexpr std::uint32_t kIntDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kStackOverflow = 0xC00000FDu;
// abort(): not in the table, so reports give the system's text for it.
inline constexpr std::uint32_t kFatalAppExit = 0x40000015u;

// The short name of a code ("ACCESS_VIOLATION"), empty for a code outside the table.
std::string_view exceptionName(std::uint32_t code);

// The name for the report of an unhandled fault: the short name, or for an unknown code the
// system's text for the signal that raised it (strsignal), at most 512 characters.
std::string exceptionText(std::uint32_t code, int signal);

// What a signal means as an exception. `parameters` follow the Windows rules: an access
// violation has two (0 read, 1 write, 8 execute; the address), the rest none.
struct ExceptionInfo {
    std::uint32_t code = 0;
    std::uint32_t parameterCount = 0;
    std::uint64_t parameters[2] = {0, 0};
};

// `stackPointer` tells a stack overflow (a fault next to the stack pointer) from other access
// violations; `errorCode` is the page-fault error code of the context (bit 1 write, bit 4 fetch).
ExceptionInfo exceptionOf(int signal, int siCode, std::uint64_t address, std::uint64_t stackPointer,
                          std::uint64_t errorCode);

}  // namespace kova::fault
