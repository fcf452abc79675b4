// ELF core layout: header, program headers (one note segment, one load segment per mapping),
// the notes (NT_PRSTATUS, NT_PRPSINFO, NT_AUXV, NT_FILE), then the memory, page aligned.
#include "core_dump.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/procfs.h>
#include <sys/user.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "kova/replace_file.h"

namespace kova::fault::crash {
namespace {

// 64 MiB. A writable or anonymous mapping larger than this is left out entirely rather than cut
// short.
constexpr std::uint64_t kMaxMapping = 64ull << 20;  // larger ones are reservations (sanitizers)
// 512 MiB of memory in all. It is spent in /proc maps order, so later mappings get what remains or
// nothing.
constexpr std::uint64_t kMaxTotal = 512ull << 20;
// Memory is copied through a 1 MiB buffer, in pieces no larger than this.
constexpr std::size_t kChunk = 1 << 20;

struct Mapping {
    std::uint64_t start, end, offset;
    bool readable, writable, executable;
    std::string path;
    std::uint64_t dumped = 0;  // bytes of it in the file
};

// Parses lines of the form "start-end perms offset dev inode path" and skips any line that yields
// fewer than four fields. An unopenable maps file gives an empty vector, which writeCoreDump
// treats as failure.
std::vector<Mapping> readMaps(pid_t pid) {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line)) {
        Mapping m{};
        char perms[8] = {};
        unsigned long long start = 0, end = 0, offset = 0;
        int pathAt = 0;
        // The trailing space in the format also matches no whitespace. For "7f00-7f10 rw-p
        // 00000000 00:00 0", %n lands at the end of the line, pathAt equals line.size(), and the
        // path stays empty, so the mapping counts as anonymous.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
                        &pathAt) < 4)
            continue;
        m.start = start, m.end = end, m.offset = offset;
        m.readable = perms[0] == 'r', m.writable = perms[1] == 'w', m.executable = perms[2] == 'x';
        if (pathAt > 0 && static_cast<std::size_t>(pathAt) < line.size())
            m.path = line.substr(pathAt);
        if (m.path == "[vsyscall]") continue;
        maps.push_back(m);
    }
    return maps;
}

// A file that cannot be opened reads as an empty string; buildNotes relies on this to skip an
// empty auxv.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// namesz 5 counts "CORE" and its terminator, but the name field takes 8 bytes, the next multiple
// of 4. The data is padded to 4 as well: a size of 6 adds 2 zero bytes, a size of 8 adds none.
void addNote(std::string& notes, std::uint32_t type, const void* data, std::size_t size) {
    const char name[8] = "CORE";
    ElfW(Nhdr) header{5, static_cast<ElfW(Word)>(size), type};
    notes.append(reinterpret_cast<const char*>(&header), sizeof header);
    notes.append(name, 8);  // "CORE\0" padded to 4 bytes
    notes.append(static_cast<const char*>(data), size);
    notes.append((4 - size % 4) % 4, '\0');
}

// Fills the kernel's user_regs_struct field by field, then copies its bytes into the gregset; the
// static_assert makes sure the two layouts are the same size.
void fillRegisters(elf_gregset_t& g, const Registers& r) {
    struct user_regs_struct u {};
#if defined(__x86_64__)
    u.r15 = r.r15, u.r14 = r.r14, u.r13 = r.r13, u.r12 = r.r12, u.rbp = r.bp, u.rbx = r.bx;
    u.r11 = r.r11, u.r10 = r.r10, u.r9 = r.r9, u.r8 = r.r8, u.rax = r.ax, u.rcx = r.cx;
    u.rdx = r.dx, u.rsi = r.si, u.rdi = r.di, u.orig_rax = ~0ull, u.rip = r.ip, u.cs = r.cs;
    u.eflags = r.flags, u.rsp = r.sp, u.ss = r.ss, u.fs_base = r.fsBase, u.gs_base = r.gsBase;
    u.ds = r.ds, u.es = r.es, u.fs = r.fs, u.gs = r.gs;
#elif defined(__i386__)
    u.ebx = r.bx, u.ecx = r.cx, u.edx = r.dx, u.esi = r.si, u.edi = r.di, u.ebp = r.bp;
    u.eax = r.ax, u.xds = r.ds, u.xes = r.es, u.xfs = r.fs, u.xgs = r.gs, u.orig_eax = -1;
    u.eip = r.ip, u.xcs = r.cs, u.eflags = r.flags, u.esp = r.sp, u.xss = r.ss;
#endif
    static_assert(sizeof u == sizeof g);
    std::memcpy(&g, &u, sizeof g);
}

// Notes are built in a fixed order: PRSTATUS, PRPSINFO, AUXV only when /proc gave something, then
// FILE.
std::string buildNotes(const FaultSnapshot& s, const std::vector<Mapping>& maps) {
    std::string notes;
    elf_prstatus status{};
    status.pr_info.si_signo = s.signal;
    status.pr_cursig = static_cast<short>(s.signal);
    // pr_pid carries the faulting thread's id rather than the process id, which ties the register
    // set to that thread.
    status.pr_pid = s.tid;
    // These run in the helper on the faulting process's pid; each returns -1 if that process is
    // already gone.
    status.pr_pgrp = ::getpgid(s.pid);
    status.pr_sid = ::getsid(s.pid);
    fillRegisters(status.pr_reg, s.registers);
    addNote(notes, NT_PRSTATUS, &status, sizeof status);

    const std::string proc = "/proc/" + std::to_string(s.pid);
    elf_prpsinfo info{};
    info.pr_pid = s.pid;
    info.pr_sname = 'R';
    std::string comm = readWhole(proc + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // info was zero-initialised and strncpy copies at most size-1 bytes, so a long name is cut but
    // still ends in a zero byte.
    std::strncpy(info.pr_fname, comm.c_str(), sizeof info.pr_fname - 1);
    std::string args = readWhole(proc + "/cmdline");
    // cmdline separates arguments with NUL bytes. Turning them into spaces keeps strncpy from
    // stopping after the first argument; the final NUL becomes a trailing space.
    std::replace(args.begin(), args.end(), '\0', ' ');
    std::strncpy(info.pr_psargs, args.c_str(), sizeof info.pr_psargs - 1);
    addNote(notes, NT_PRPSINFO, &info, sizeof info);

    const std::string auxv = readWhole(proc + "/auxv");
    if (!auxv.empty()) addNote(notes, NT_AUXV, auxv.data(), auxv.size());

    // NT_FILE: count, page size, (start, end, offset in pages) per file mapping, then the names.
    std::vector<ElfW(Addr)> table;
    std::string names;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const Mapping& m : maps) {
        // Only mappings with an absolute path name a file; [heap], [stack] and nameless mappings
        // are left out of NT_FILE.
        if (m.path.empty() || m.path[0] != '/') continue;
        table.insert(table.end(),
                     {static_cast<ElfW(Addr)>(m.start), static_cast<ElfW(Addr)>(m.end),
                      static_cast<ElfW(Addr)>(m.offset / static_cast<std::uint64_t>(page))});
        names += m.path;
        names += '\0';
    }
    std::string file;
    // Each file adds three entries, so the count is table.size() / 3. Two file mappings give a
    // count of 2, six addresses, then two NUL-ended names.
    const ElfW(Addr)
        head[2] = {static_cast<ElfW(Addr)>(table.size() / 3), static_cast<ElfW(Addr)>(page)};
    file.append(reinterpret_cast<const char*>(head), sizeof head);
    file.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(ElfW(Addr)));
    file += names;
    addNote(notes, NT_FILE, file.data(), file.size());
    return notes;
}

bool anonymous(const Mapping& m) {
    return m.path.empty() || m.path == "[heap]" || m.path == "[stack]" || m.path == "[vdso]" ||
           m.path.rfind("[anon", 0) == 0 || m.path.rfind("[stack:", 0) == 0;
}

// How much of a mapping goes into the file.
std::uint64_t dumpedSize(const Mapping& m, std::uint64_t& budget, std::uint64_t page) {
    const std::uint64_t size = m.end - m.start;
    // Unreadable mappings and [vvar] get no bytes; their load header still gives the full size in
    // p_memsz, with p_filesz 0.
    if (!m.readable || m.path == "[vvar]") return 0;
    std::uint64_t want = 0;
    // Writable or anonymous mappings are dumped whole when they are 64 MiB or less. A file-backed
    // read-only mapping gives only its first page, and only if it starts at file offset 0. A 100
    // MiB heap gives 0; a 2 MiB read-only mapping at offset 0 gives 4096 with 4 KiB pages.
    if (m.writable || anonymous(m))
        want = size <= kMaxMapping ? size : 0;
    else if (m.offset == 0)
        want = std::min(size, page);  // the ELF header, for build ids
    // With 10 MiB of budget left and 30 MiB wanted, the mapping gets 10 MiB and the budget drops
    // to 0. Every later mapping then gets nothing.
    want = std::min(want, budget);
    budget -= want;
    return want;
}

// kova::fs::writeAll reports success with 0; this turns that into a bool.
bool writeAll(int fd, const void* data, std::size_t size) {
    return kova::fs::writeAll(fd, std::string_view(static_cast<const char*>(data), size)) == 0;
}

}  // namespace

bool writeCoreDump(const std::string& path, const ProcessImage& image, const FaultSnapshot& s) {
    // The maps come from /proc for s.pid, the faulting process, not from the process running this
    // code.
    std::vector<Mapping> maps = readMaps(s.pid);
    if (maps.empty()) return false;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t budget = kMaxTotal;
    for (Mapping& m : maps) m.dumped = dumpedSize(m, budget, page);
    const std::string notes = buildNotes(s, maps);

    // One program header per mapping, plus one for the note segment.
    const std::size_t headers = sizeof(ElfW(Ehdr)) + (maps.size() + 1) * sizeof(ElfW(Phdr));
    // Memory starts at the first page boundary after the headers and notes. With 4096-byte pages,
    // 5000 bytes of headers and notes put it at 8192.
    std::uint64_t offset = (headers + notes.size() + page - 1) / page * page;

    ElfW(Ehdr) ehdr{};
    std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
#if defined(__x86_64__)
    ehdr.e_ident[EI_CLASS] = ELFCLASS64;
    ehdr.e_machine = EM_X86_64;
#else
    ehdr.e_ident[EI_CLASS] = ELFCLASS32;
    ehdr.e_machine = EM_386;
#endif
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_ident[EI_VERSION] = EV_CURRENT;
    ehdr.e_ident[EI_OSABI] = ELFOSABI_NONE;
    ehdr.e_type = ET_CORE;
    ehdr.e_version = EV_CURRENT;
    ehdr.e_phoff = sizeof ehdr;
    ehdr.e_ehsize = sizeof ehdr;
    ehdr.e_phentsize = sizeof(ElfW(Phdr));
    ehdr.e_phnum = static_cast<ElfW(Half)>(maps.size() + 1);

    std::vector<ElfW(Phdr)> phdrs;
    ElfW(Phdr) note{};
    note.p_type = PT_NOTE;
    // The notes follow the program headers directly, with no padding.
    note.p_offset = headers;
    note.p_filesz = notes.size();
    note.p_align = 4;
    phdrs.push_back(note);
    for (const Mapping& m : maps) {
        ElfW(Phdr) load{};
        load.p_type = PT_LOAD;
        // Mappings that contribute nothing get offset 0. The others are packed back to back: each
        // one advances offset by its dumped size only.
        load.p_offset = m.dumped ? offset : 0;
        load.p_vaddr = m.start;
        load.p_filesz = m.dumped;
        load.p_memsz = m.end - m.start;
        load.p_flags =
            (m.readable ? PF_R : 0) | (m.writable ? PF_W : 0) | (m.executable ? PF_X : 0);
        load.p_align = page;
        phdrs.push_back(load);
        offset += m.dumped;
    }

    // O_TRUNC overwrites any existing file of that name; 0600 applies only when the file is
    // created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, &ehdr, sizeof ehdr) &&
              writeAll(fd, phdrs.data(), phdrs.size() * sizeof(ElfW(Phdr))) &&
              writeAll(fd, notes.data(), notes.size());
    std::vector<char> chunk(kChunk);
    // This must equal the rounding of offset above so that each mapping's bytes land at its
    // p_offset. The seek leaves the gap before the boundary unwritten.
    std::uint64_t at = (headers + notes.size() + page - 1) / page * page;
    ok = ok && ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0;
    for (const Mapping& m : maps) {
        // Once a write fails, ok stops this loop and the loops of all later mappings.
        for (std::uint64_t done = 0; ok && done < m.dumped;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m.dumped - done));
            // An unreadable piece (unmapped since the maps were read) stays zero.
            if (!image.read(m.start + done, chunk.data(), n)) std::memset(chunk.data(), 0, n);
            ok = writeAll(fd, chunk.data(), n);
            done += n;
        }
    }
    ::close(fd);
    // False after a failed write, but the partly written file stays on disk.
    return ok;
}

}  // namespace kova::fault::crash
