// Turning a signal's context into a snapshot: plain stores and raw system calls only, since it
// runs in the signal handler of a broken process.
#if defined(__x86_64__)
#include <asm/prctl.h>
#endif
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "fault_snapshot.h"
#include "kova/fault/exception_codes.h"

namespace kova::fault::crash {
namespace {

// The reset zeroes the whole record first. Fields one architecture lacks (r8 to r15 on i386, ds
// and es on x86-64), a null context, or a failed arch_prctl therefore leave zeros rather than
// values from an earlier report in the same record.
void captureRegisters(Registers& r, const void* context) {
    r = Registers{};
    if (context == nullptr) return;
    const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    // gregs entries are signed; the cast keeps the bit pattern unchanged as an unsigned 64-bit
    // value.
    const auto g = [&](int i) { return static_cast<std::uint64_t>(m.gregs[i]); };
    r.ax = g(REG_RAX), r.bx = g(REG_RBX), r.cx = g(REG_RCX), r.dx = g(REG_RDX);
    r.si = g(REG_RSI), r.di = g(REG_RDI), r.bp = g(REG_RBP), r.sp = g(REG_RSP);
    r.ip = g(REG_RIP), r.flags = g(REG_EFL);
    r.r8 = g(REG_R8), r.r9 = g(REG_R9), r.r10 = g(REG_R10), r.r11 = g(REG_R11);
    r.r12 = g(REG_R12), r.r13 = g(REG_R13), r.r14 = g(REG_R14), r.r15 = g(REG_R15);
    r.errorCode = g(REG_ERR), r.trapNumber = g(REG_TRAPNO);
    // CS, GS, FS and (since Linux 4.6) SS, 16 bits each; DS and ES are not saved (0 in 64-bit
    // user mode).
    const std::uint64_t segments = g(REG_CSGSFS);
    // The four selectors share one 64-bit word at 16 bits each, from the low end. For example
    // 0x0004000300020001 gives cs 1, gs 2, fs 3 and ss 4.
    r.cs = static_cast<std::uint16_t>(segments);
    r.gs = static_cast<std::uint16_t>(segments >> 16);
    r.fs = static_cast<std::uint16_t>(segments >> 32);
    r.ss = static_cast<std::uint16_t>(segments >> 48);
    unsigned long base = 0;
    // The FS and GS bases are not in the signal context, so they are asked of the kernel for the
    // calling thread, which is the faulting one because this runs in its handler. A failed call
    // leaves the zero from the reset.
    if (::syscall(SYS_arch_prctl, ARCH_GET_FS, &base) == 0) r.fsBase = base;
    if (::syscall(SYS_arch_prctl, ARCH_GET_GS, &base) == 0) r.gsBase = base;
#elif defined(__i386__)
    // Casting to uint32_t first zero-extends rather than sign-extends. A register holding
    // 0xFFFFFFF0 becomes 0x00000000FFFFFFF0, not 0xFFFFFFFFFFFFFFF0.
    const auto g = [&](int i) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.gregs[i]));
    };
    r.ax = g(REG_EAX), r.bx = g(REG_EBX), r.cx = g(REG_ECX), r.dx = g(REG_EDX);
    r.si = g(REG_ESI), r.di = g(REG_EDI), r.bp = g(REG_EBP), r.sp = g(REG_ESP);
    r.ip = g(REG_EIP), r.flags = g(REG_EFL);
    r.errorCode = g(REG_ERR), r.trapNumber = g(REG_TRAPNO);
    r.cs = static_cast<std::uint16_t>(g(REG_CS)), r.ss = static_cast<std::uint16_t>(g(REG_SS));
    r.ds = static_cast<std::uint16_t>(g(REG_DS)), r.es = static_cast<std::uint16_t>(g(REG_ES));
    r.fs = static_cast<std::uint16_t>(g(REG_FS)), r.gs = static_cast<std::uint16_t>(g(REG_GS));
#else
    (void)m;
#endif
}

}  // namespace

// Writes every field of the snapshot in place and allocates nothing. The pid and tid come from raw
// system calls, and the tid is the faulting thread's because capture runs on that thread.
void capture(FaultSnapshot& s, ReportKind kind, int signal, const siginfo_t* info,
             const void* context) {
    s.kind = kind;
    s.signal = signal;
    // With a null info, siCode and dataAddress are left at 0.
    s.siCode = info ? info->si_code : 0;
    s.dataAddress = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    s.pid = static_cast<pid_t>(::syscall(SYS_getpid));
    s.tid = static_cast<pid_t>(::syscall(SYS_gettid));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    s.seconds = now.tv_sec;
    s.nanoseconds = now.tv_nsec;
    captureRegisters(s.registers, context);
    // Only faults raised by the machine carry a meaningful address; a sent signal has none.
    const bool realFault = info != nullptr && info->si_code > 0;
    // For a sent signal, the address passed is 0 and the stack pointer is half the 64-bit range.
    // The two are then about 2^63 apart, so the stack-overflow test in exceptionOf can never match
    // them.
    const ExceptionInfo e =
        exceptionOf(signal, s.siCode, realFault ? s.dataAddress : 0,
                    realFault ? s.registers.sp : ~std::uint64_t{0} / 2, s.registers.errorCode);
    s.code = e.code;
    s.parameterCount = e.parameterCount;
    s.parameters[0] = e.parameters[0];
    s.parameters[1] = e.parameters[1];
    // The source fields are always cleared here; on the caught-fault path, copySource fills them
    // in after capture returns.
    s.sourceLine = 0;
    s.sourceFile[0] = '\0';
}

}  // namespace kova::fault::crash
