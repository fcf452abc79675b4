// Memory through process_vm_readv (or /proc/PID/mem), modules through /proc/PID/maps, and the
// unwinder of libdw fed with the snapshot's registers instead of a stopped thread.
#include "process_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kova::fault::crash {
namespace {

// Left null, so the standard debuginfo lookup searches its default path.
char* gDebuginfoPath = nullptr;
// Module ELF files are found through /proc of the live process and debug info by the standard
// search; the section address hook is left unset.
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                   &gDebuginfoPath};

// What the unwinder's callbacks need: the image to read through and the starting registers.
struct WalkState {
    const ProcessImage* image;
    const FaultSnapshot* snapshot;
    bool threadGiven = false;
};

// libdwfl asks for threads until this returns 0. The snapshot's thread id is given once, so only
// the faulting thread is unwound. Its thread argument is the same WalkState, so
// setInitialRegisters can reach the snapshot.
pid_t nextThread(Dwfl*, void* arg, void** threadArg) {
    auto* state = static_cast<WalkState*>(arg);
    if (state->threadGiven) return 0;
    state->threadGiven = true;
    *threadArg = arg;
    return state->snapshot->tid;
}

// Each unwinder memory access is one word of the target's width, fetched through
// ProcessImage::read; false is handed back to libdwfl as a failed read.
bool memoryRead(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
    auto* state = static_cast<WalkState*>(arg);
#if defined(__i386__)
    std::uint32_t word = 0;
#else
    std::uint64_t word = 0;
#endif
    if (!state->image->read(address, &word, sizeof word)) return false;
    *result = word;
    return true;
}

// The arrays follow DWARF register numbering from register 0, not the Registers struct's layout.
// On x86-64 rdx is 1, rcx is 2 and rip is 16; on i386 eip is 8. Swapping entries would start the
// unwind from wrong values.
bool setInitialRegisters(Dwfl_Thread* thread, void* arg) {
    const Registers& r = static_cast<WalkState*>(arg)->snapshot->registers;
#if defined(__i386__)
    const Dwarf_Word regs[9] = {r.ax, r.cx, r.dx, r.bx, r.sp, r.bp, r.si, r.di, r.ip};
    return dwfl_thread_state_registers(thread, 0, 9, regs);
#else
    const Dwarf_Word regs[17] = {r.ax, r.dx,  r.cx,  r.bx,  r.si,  r.di,  r.bp,  r.sp, r.r8,
                                 r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.ip};
    return dwfl_thread_state_registers(thread, 0, 17, regs);
#endif
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {nextThread,          nullptr, memoryRead,
                                                setInitialRegisters, nullptr, nullptr};

struct FrameCollector {
    std::vector<Frame>* frames;
    std::size_t limit;
};

// Called for each frame, innermost first. Every register the unwinder can recover here is copied
// and its bit set; the rest stay zero with the bit clear. Aborting when the pc is unknown, or once
// the vector holds limit frames, ends the walk. With limit 1024, the 1024th frame is the last one
// kept.
int onFrame(Dwfl_Frame* state, void* arg) {
    auto* collector = static_cast<FrameCollector*>(arg);
    Frame frame;
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
    frame.pc = pc;
    frame.activation = activation;
    for (unsigned n = 0; n < kFrameRegisters; ++n) {
        Dwarf_Word value = 0;
        if (dwfl_frame_reg(state, n, &value) == 0) {
            frame.registers[n] = value;
            frame.validRegisters |= 1u << n;
        }
    }
    collector->frames->push_back(frame);
    return collector->frames->size() >= collector->limit ? DWARF_CB_ABORT : DWARF_CB_OK;
}

// A name that does not demangle (nonzero status) comes back unchanged. A demangled result is
// malloc'd by the runtime, so it is copied and then freed.
std::string demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return name;
    std::string result = plain;
    std::free(plain);
    return result;
}

}  // namespace

// Reports every module mapped into pid. If the Dwfl cannot be made or the report fails, dwfl_
// stays null, so ready() is false and walk and locate return empty results.
ProcessImage::ProcessImage(pid_t pid) : pid_(pid) {
    dwfl_ = dwfl_begin(&kCallbacks);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    const int reported = dwfl_linux_proc_report(dwfl_, pid);
    dwfl_report_end(dwfl_, nullptr, nullptr);
    if (reported != 0) {
        dwfl_end(dwfl_);
        dwfl_ = nullptr;
    }
}

ProcessImage::~ProcessImage() {
    if (dwfl_) dwfl_end(dwfl_);
}

// Zero length succeeds without touching the target. A short or failed process_vm_readv counts as
// failure, and the bytes are read again with pread from /proc/PID/mem, using the address itself as
// the file offset. The file is opened and closed on each fallback.
bool ProcessImage::read(std::uint64_t address, void* out, std::size_t length) const {
    if (length == 0) return true;
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), length};
    if (::process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length))
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(pid_));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(address));
    ::close(fd);
    return n == static_cast<ssize_t>(length);
}

std::vector<Frame> ProcessImage::walk(const FaultSnapshot& snapshot, std::size_t limit) {
    std::vector<Frame> frames;
    if (dwfl_ == nullptr || limit == 0) return frames;
    // libdwfl accepts attached state only once per Dwfl, so a second walk on the same image
    // returns no frames.
    if (attached_) return frames;
    WalkState state{this, &snapshot};
    if (!dwfl_attach_state(dwfl_, nullptr, snapshot.pid, &kThreadCallbacks, &state)) return frames;
    attached_ = true;
    FrameCollector collector{&frames, limit};
    dwfl_getthread_frames(dwfl_, snapshot.tid, onFrame, &collector);
    return frames;
}

// The module path prefers the main ELF file over the module's name, and moduleName strips
// directories, so /usr/lib/libc.so.6 gives libc.so.6. The section lookup turns the address into an
// offset within its ELF section.
Location ProcessImage::locate(std::uint64_t address) const {
    Location where;
    if (dwfl_ == nullptr) return where;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
    if (module == nullptr) return where;
    where.module = module;
    const char* mainFile = nullptr;
    const char* name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
    where.modulePath = mainFile ? mainFile : (name ? name : "");
    const std::size_t slash = where.modulePath.rfind('/');
    where.moduleName =
        slash == std::string::npos ? where.modulePath : where.modulePath.substr(slash + 1);

    Dwarf_Addr relative = address;
    Dwarf_Addr bias = 0;
    if (Elf_Scn* section = dwfl_module_address_section(module, &relative, &bias)) {
        where.section = static_cast<unsigned>(elf_ndxscn(section));
        where.sectionOffset = relative;
    }

    GElf_Off offset = 0;
    GElf_Sym symbol{};
    const char* symbolName =
        dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
    // insideSymbol holds when the symbol has no recorded size or the displacement falls short of
    // it; size 0x40 with offset 0x50 gives false.
    if (symbolName != nullptr) {
        where.symbol = demangle(symbolName);
        where.displacement = offset;
        where.insideSymbol = symbol.st_size == 0 || offset < symbol.st_size;
    }
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
        int lineNumber = 0;
        if (const char* file =
                dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
            where.sourceFile = file;
            where.line = lineNumber;
        }
    }
    return where;
}

}  // namespace kova::fault::crash
