// Signal to exception-code mapping and the table of names.
#include "kova/fault/exception_codes.h"

#include <string.h>

namespace kova::fault {
namespace {

struct Named {
    std::uint32_t code;
    std::string_view name;
};

// Searched linearly by exceptionName; a code not listed here has no name.
constexpr Named kNames[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
};

// A fault this close to the stack pointer is a stack that ran into its guard page.
constexpr std::uint64_t kStackReach = 64 * 1024;

// Per the names table, FPE_FLTSUB yields ARRAY_BOUNDS_EXCEEDED, and any si_code not listed yields
// FLT_INVALID_OPERATION.
std::uint32_t fpeCode(int siCode) {
    switch (siCode) {
        case FPE_INTDIV:
            return kIntDivideByZero;
        case FPE_INTOVF:
            return 0xC0000095u;
        case FPE_FLTDIV:
            return 0xC000008Eu;
        case FPE_FLTOVF:
            return 0xC0000091u;
        case FPE_FLTUND:
            return 0xC0000093u;
        case FPE_FLTRES:
            return 0xC000008Fu;
        case FPE_FLTSUB:
            return 0xC000008Cu;
        default:
            return 0xC0000090u;  // FPE_FLTINV and anything else
    }
}

}  // namespace

// An empty view means "no name"; exceptionText relies on that to fall back to the signal's
// description.
std::string_view exceptionName(std::uint32_t code) {
    for (const Named& n : kNames)
        if (n.code == code) return n.name;
    return {};
}

// A named code returns its table name. Otherwise the text is strsignal's description of the
// signal, empty if that is null and cut to 512 characters.
std::string exceptionText(std::uint32_t code, int signal) {
    const std::string_view name = exceptionName(code);
    if (!name.empty()) return std::string(name);
    const char* text = ::strsignal(signal);
    std::string result = text ? text : "";
    if (result.size() > 512) result.resize(512);
    return result;
}

ExceptionInfo exceptionOf(int signal, int siCode, std::uint64_t address, std::uint64_t stackPointer,
                          std::uint64_t errorCode) {
    // Only the access-violation branch sets parameterCount and parameters; the other branches
    // leave them as ExceptionInfo initialises them.
    ExceptionInfo e;
    switch (signal) {
        case SIGSEGV: {
            // Taking the absolute difference in unsigned form avoids wrap-around. Address
            // 0x7ffe0000f000 with sp 0x7ffe00010000 gives 0x1000, which is within kStackReach, so
            // a kernel-raised fault there becomes a stack overflow.
            const std::uint64_t distance =
                address > stackPointer ? address - stackPointer : stackPointer - address;
            // siCode > 0 limits the stack-overflow verdict to faults the kernel raised; sent
            // signals always take the access-violation path.
            if (siCode > 0 && distance <= kStackReach) {
                e.code = kStackOverflow;
                break;
            }
            e.code = 0xC0000005u;
            e.parameterCount = 2;
            // Bit 0x10 wins over bit 0x2: an errorCode of 0x12 gives 8, 0x6 gives 1, and 0x4 gives
            // 0.
            e.parameters[0] = (errorCode & 0x10) ? 8 : (errorCode & 0x2) ? 1 : 0;
            e.parameters[1] = address;
            break;
        }
        case SIGBUS:
            // Per the names table, BUS_ADRALN gives DATATYPE_MISALIGNMENT and every other SIGBUS
            // gives IN_PAGE_ERROR.
            e.code = siCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
            break;
        case SIGFPE:
            e.code = fpeCode(siCode);
            break;
        case SIGILL:
            // A privileged opcode or register gives PRIV_INSTRUCTION; every other SIGILL gives
            // ILLEGAL_INSTRUCTION.
            e.code = (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
            break;
        case SIGTRAP:
            // TRAP_TRACE gives SINGLE_STEP; every other SIGTRAP is reported as a breakpoint.
            e.code = siCode == TRAP_TRACE ? 0x80000004u : kBreakpoint;
            break;
        default:
            e.code = kFatalAppExit;
            break;  // SIGABRT and other fatal signals
    }
    return e;
}

}  // namespace kova::fault
