// The crash reporter against real faults in real child processes: the report of an unhandled
// fault (exception line, registers, stack with names and lines, locals, globals), the end of the
// process with the fault's signal, a stack overflow on a worker thread, a second fault while
// reporting, and a caught fault's "except.txt" entry and dump file. The children run with the
// sanitizers' own fault handling switched off, so that the signal reaches the reporter.
#include "kova/fault/crash_reporter.h"

#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_snapshot.h"
#include "kova/fault/exception_codes.h"
#include "kova/testsupport/TempRoot.h"
#include "process_image.h"
#include "report_text.h"

// The parent's environment, copied into the child's so that only the sanitizer options differ.
extern char** environ;

namespace kova::fault {
namespace {

using testsupport::RootedTest;

// The sanitizers' own handlers for the fatal signals, and their own alternate signal stack, are
// switched off in the child so that each fault reaches the crash reporter's handler.
constexpr char kSignalsOff[] =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
    "use_sigaltstack=0";

// The defaults stand when the spawn fails: signal 0 and exit code -1 match no expectation, so
// every check on them fails instead of passing by chance.
struct Outcome {
    int signal = 0;     // the signal that ended it, 0 when it exited
    int exitCode = -1;  // its exit code when it exited
    std::string output;
};

// Runs the fault helper in `directory` and collects how it ended and what it printed.
Outcome runHelper(const std::string& mode, const std::filesystem::path& directory,
                  const std::filesystem::path& report) {
    // The helper program is the one built beside the tests, not one found through PATH.
    const std::string program = (testsupport::buildBinDir() / "fault_crash_helper").string();
    int out[2];
    // With O_CLOEXEC both pipe ends close at exec; only the child's fd 1, made by dup2 without
    // that flag, keeps the write side open in the child.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child runs in `directory`, so the "except.txt" and ".dmp" files a caught fault writes
    // into the current directory land in the test's root.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // Any inherited ASAN_OPTIONS or TSAN_OPTIONS are left out so the ones added below are the only
    // settings the child sees.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0)
            env.emplace_back(*e);
    env.emplace_back(std::string("ASAN_OPTIONS=detect_leaks=0:") + kSignalsOff);
    env.emplace_back(std::string("TSAN_OPTIONS=") + kSignalsOff);
    // envp points into the strings of `env`, so `env` must not change or go away before
    // posix_spawn returns.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string reportArg = report.string();
    std::string modeArg = mode;
    std::string programArg = program;
    // posix_spawn takes non-const char pointers, hence the mutable copies of the arguments.
    char* argv[] = {programArg.data(), modeArg.data(), reportArg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Outcome outcome;
    if (spawned != 0) {
        ::close(out[0]);
        return outcome;
    }
    char buffer[4096];
    // Reading to end of file waits until every holder of the write end, the child included, has
    // closed it, so the child's output is complete before waitpid.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exactly one of these holds for an ended child: killed by a signal (signal set, exit code
    // stays -1) or exited (exit code set, signal stays 0).
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}

// A missing file yields an empty string rather than an error, so the checks on it fail with the
// text shown.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The position of each needle in turn after the previous one; npos when one is missing.
bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
    // Each search starts where the previous needle was found, so the same needle twice in a row
    // would match the same occurrence; alternating needles, as the tests do, forces distinct
    // occurrences.
    std::size_t at = 0;
    for (const auto& n : needles) {
        at = text.find(n, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "missing (in order): " << n;
            return false;
        }
    }
    return true;
}

class CrashReport : public RootedTest {
  protected:
    // The report path handed to the helper on its command line; the helper itself never derives
    // it.
    std::filesystem::path report() const { return root() / "helper.RPT"; }
};

TEST_F(CrashReport, AnUnhandledFaultIsReportedAndEndsTheProcessWithItsSignal) {
    struct Case {
        const char* mode;
        int signal;
        const char* exceptionLine;
        const char* function;  // a frame the stack must show
    } cases[] = {
        {"divide", SIGFPE, "Exception code: C0000094 INT_DIVIDE_BY_ZERO\r\n", "divide"},
        {"overflow", SIGSEGV, "Exception code: C00000FD STACK_OVERFLOW\r\n", "recurse"},
        // Outside the table: the system's text for the signal.
        {"abort", SIGABRT, "Exception code: 40000015 Aborted\r\n", "main"},
    };
    // The reporter appends to the report file, so the previous case's report is removed first;
    // otherwise it would sit at the start and the prefix check below would see the wrong
    // exception.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(report());
        const Outcome outcome = runHelper(c.mode, root(), report());
        EXPECT_EQ(outcome.signal, c.signal) << outcome.exitCode;
        const std::string text = readFile(report());
        const std::string head =
            std::string("//=====================================================\r\n") +
            c.exceptionLine + "Fault address:  ";
        // rfind with position 0 only matches at the start, so this checks that the text begins
        // with the separator, exception line and fault address label.
        EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 400);
        inOrder(text,
                {"\r\nRegisters:\r\nEAX:", "CS:EIP:", "SS:ESP:", "Flags:", "\r\nCall stack:\r\n",
                 c.function, "Local Variables And Parameters\r\n", "Global Variables\r\n"});
        // A report ends with an empty line.
        EXPECT_TRUE(text.ends_with("\r\n\r\n"));
    }
}

TEST_F(CrashReport, KnownFunctionsComeOutWithNamesSourceLinesAndValues) {
    const Outcome outcome = runHelper("stack", root(), report());
    EXPECT_EQ(outcome.signal, SIGSEGV);
    const std::string text = readFile(report());
    const std::size_t variables = text.find("Local Variables And Parameters");
    ASSERT_NE(variables, std::string::npos) << text.substr(0, 2000);
    // Only the part before the variables section counts as the stack, so function names repeated
    // among the variables cannot satisfy the stack check.
    const std::string stack = text.substr(0, variables);
    inOrder(stack, {"innermostWrite", "crash_helper.cpp line ", "middleFunction",
                    "crash_helper.cpp line ", "outerFunction", "crash_helper.cpp line ", "main"});
    const std::string withVariables = text.substr(variables);
    // The values follow from the helper: middleLocal 0x1234 plus strlen("known label") 11 gives
    // marker 0x123F, and innerLocal is marker + 1 = 0x1240; values are written in hex without a
    // prefix.
    inOrder(
        withVariables,
        {"innermostWrite", "\tParameter 'marker' = 123F\r\n", "\tLocal 'innerLocal' = 1240\r\n",
         "middleFunction", "\tParameter 'label' = \"known label\"\r\n",
         "\tLocal 'middleLocal' = 1234\r\n", "outerFunction", "\tLocal 'outerLocal' = BEEF\r\n"});
    // gReportedCounter is 4242 in the helper, which is 0x1092.
    EXPECT_NE(text.find("\t'gReportedCounter' = 1092\r\n"), std::string::npos);
}

TEST_F(CrashReport, TheHandlerFromBeforeRunsAfterTheReportAndTheProcessStillEnds) {
    // The helper installs its own SIGFPE handler with signal() before the reporter; it writes its
    // text, and the process must still end with SIGFPE after it.
    const Outcome outcome = runHelper("chained", root(), report());
    EXPECT_EQ(outcome.output, "previous handler\n");
    EXPECT_EQ(outcome.signal, SIGFPE);
    EXPECT_NE(readFile(report()).find("INT_DIVIDE_BY_ZERO"), std::string::npos);
}

TEST_F(CrashReport, ASecondFaultWhileReportingEndsTheProcessAtOnce) {
    const Outcome outcome = runHelper("nested", root(), report());
    EXPECT_EQ(outcome.signal, SIGSEGV);
    const std::string text = readFile(report());
    // One report, written before the hook faulted; the second fault made no report of its own.
    EXPECT_EQ(text.find("//====="), 0u);
    EXPECT_EQ(text.find("//=====", 1), std::string::npos);
}

// The dump file is an ELF core: elfutils (as gdb does) finds the faulting thread in it and
// walks its stack back to main.
std::vector<std::string> functionsInCore(const std::filesystem::path& core,
                                         const std::filesystem::path& executable) {
    std::vector<std::string> names;
    // Static because the callbacks keep a pointer to it and must stay valid for the whole life of
    // the Dwfl.
    static char* debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                             nullptr, &debuginfoPath};
    const int fd = ::open(core.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    // libelf needs its version set before elf_begin is used.
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    Dwfl* dwfl = dwfl_begin(&callbacks);
    dwfl_report_begin(dwfl);
    // Registers the modules mapped in the core; the executable path lets the main module be found
    // by file rather than only by build id.
    const int reported = dwfl_core_file_report(dwfl, elf, executable.c_str());
    dwfl_report_end(dwfl, nullptr, nullptr);
    // Attaching reads the thread states from the core, which the frame walk below needs; without
    // it no threads are visited.
    if (reported > 0 && dwfl_core_file_attach(dwfl, elf) > 0) {
        dwfl_getthreads(
            dwfl,
            [](Dwfl_Thread* thread, void* arg) -> int {
                dwfl_thread_getframes(
                    thread,
                    [](Dwfl_Frame* frame, void* arg) -> int {
                        Dwarf_Addr pc = 0;
                        bool activation = false;
                        if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
                        Dwfl* d = dwfl_thread_dwfl(dwfl_frame_thread(frame));
                        // A caller frame's pc is a return address, just past the call, which may
                        // already belong to the next function; one byte back lands on the call
                        // itself. An activation frame's pc is exact.
                        const Dwarf_Addr lookup = activation ? pc : pc - 1;
                        Dwfl_Module* module = dwfl_addrmodule(d, lookup);
                        const char* name = module ? dwfl_module_addrname(module, lookup) : nullptr;
                        // Frames without a module or symbol are kept as "?", so the count in the
                        // failure message still covers every frame.
                        static_cast<std::vector<std::string>*>(arg)->push_back(name ? name : "?");
                        return DWARF_CB_OK;
                    },
                    arg);
                return DWARF_CB_OK;
            },
            &names);
    }
    dwfl_end(dwfl);
    elf_end(elf);
    ::close(fd);
    return names;
}

TEST_F(CrashReport, ACaughtFaultGetsADumpAndAnEntryAndTheProcessGoesOn) {
    const Outcome outcome = runHelper("caught", root(), report());
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, "alive\n");
    // A caught fault writes no report file; the report is only for unhandled faults.
    EXPECT_FALSE(std::filesystem::exists(report()));
    const std::string entry = readFile(root() / "except.txt");
    EXPECT_EQ(entry.rfind("-------------------------------\r\ndump time: ", 0), 0u) << entry;
    // Reading address 0 gives two parameters: 0 for a read, then the address, 0.
    inOrder(entry, {"\r\nFileName: crash_helper.cpp\r\nLine: 77\r\nExceptionAddress: ",
                    "\r\nExceptionCode: C0000005(EXCEPTION_ACCESS_VIOLATION)\r\nExceptionFlags: "
                    "00000000\r\nNumberParameters: 2\r\nParameter[0]: 00000000\r\nParameter[1]: "
                    "00000000\r\nattempt to read from address 00000000\r\nRegisters:\r\nEAX:",
                    "CS:EIP: ", "SS:ESP: ", "DS:",
                    "Address   Module     Function            SourceFile(Line)\r\n",
                    "fault_crash_helper main + "});
    std::vector<std::filesystem::path> dumps;
    for (const auto& e : std::filesystem::directory_iterator(root()))
        if (e.path().extension() == ".dmp") dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    // The dump is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(dumps[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto functions =
        functionsInCore(dumps[0], testsupport::buildBinDir() / "fault_crash_helper");
    EXPECT_NE(std::find(functions.begin(), functions.end(), "main"), functions.end())
        << functions.size();
}

TEST(CrashReportText, AnUnknownCodeHasAnEmptyNameInTheEntryAndTheSystemsTextInTheReport) {
    // Zero-initialised, then given just the fields the text needs; the snapshot describes this
    // test process itself.
    crash::FaultSnapshot s{};
    s.kind = crash::ReportKind::caught;
    s.signal = SIGABRT;
    s.code = kFatalAppExit;
    s.pid = ::getpid();
    s.tid = s.pid;
    std::strcpy(s.sourceFile, "unit.cpp");
    s.sourceLine = 9;
    crash::ProcessImage image(s.pid);
    const std::string entry = crash::caughtReport(s, image);
    // kFatalAppExit is outside the table, so the entry has nothing after the code, while the
    // unhandled report uses the system's text for SIGABRT.
    EXPECT_NE(entry.find("\r\nExceptionCode: 40000015\r\nExceptionFlags: 00000000\r\nRegisters:"),
              std::string::npos)
        << entry;
    const std::string report = crash::unhandledReport(s, image);
    EXPECT_NE(report.find("Exception code: 40000015 Aborted\r\n"), std::string::npos);
}

TEST(CrashReportText, SignalsMapOntoTheTableOfCodes) {
    struct Case {
        int signal, siCode;
        std::uint64_t address, stack, error;
        std::uint32_t code;
        const char* name;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 0x7ffff000, 0x4, 0xC0000005u, "ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_ACCERR, 0x7fffe000, 0x7fffe010, 0x6, 0xC00000FDu, "STACK_OVERFLOW"},
        {SIGFPE, FPE_INTDIV, 0, 0, 0, 0xC0000094u, "INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTDIV, 0, 0, 0, 0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
        {SIGBUS, BUS_ADRERR, 0, 0, 0, 0xC0000006u, "IN_PAGE_ERROR"},
        {SIGBUS, BUS_ADRALN, 0, 0, 0, 0x80000002u, "DATATYPE_MISALIGNMENT"},
        {SIGILL, ILL_ILLOPC, 0, 0, 0, 0xC000001Du, "ILLEGAL_INSTRUCTION"},
        {SIGILL, ILL_PRVOPC, 0, 0, 0, 0xC0000096u, "PRIV_INSTRUCTION"},
        {SIGTRAP, TRAP_BRKPT, 0, 0, 0, 0x80000003u, "BREAKPOINT"},
        {SIGABRT, 0, 0, 0, 0, 0x40000015u, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row is a read (error bit 1 clear) of address 0, far from stack pointer
        // 0x7ffff000; the second faults 0x10 below stack pointer 0x7fffe010 and so counts as a
        // stack overflow.
        const ExceptionInfo e = exceptionOf(c.signal, c.siCode, c.address, c.stack, c.error);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(exceptionName(e.code), c.name);
    }
    // Error code 0x6 has bit 1 set, so the access is a write: parameter 0 is 1 and parameter 1 is
    // the address 0x10.
    const ExceptionInfo write = exceptionOf(SIGSEGV, SEGV_MAPERR, 0x10, 0x7ffff000, 0x6);
    EXPECT_EQ(write.parameterCount, 2u);
    EXPECT_EQ(write.parameters[0], 1u);
    EXPECT_EQ(write.parameters[1], 0x10u);
}

TEST(CrashReportText, TheReportFileSitsBesideTheExecutableAndNeverReplacesIt) {
    struct Case {
        const char* executable;
        const char* report;
    } cases[] = {
        {"/opt/kova/bin/linkhost.exe", "/opt/kova/bin/linkhost.RPT"},
        {"/opt/kova/bin/linkhost", "/opt/kova/bin/linkhost.RPT"},
        {"/opt/kova.d/bin/linkhost", "/opt/kova.d/bin/linkhost.RPT"},
        {"/opt/bin/server.ab", "/opt/bin/server.ab.RPT"},
        {"/opt/bin/.hidden", "/opt/bin/.hidden.RPT"},
    };
    // ".exe" has three characters and is replaced; a name without an extension gets ".RPT"
    // appended, a dot in a directory name does not count, a two-character extension like ".ab" is
    // kept, and ".hidden" is treated as a name without an extension.
    for (const Case& c : cases) EXPECT_EQ(reportPathBeside(c.executable), c.report);
}

}  // namespace
}  // namespace kova::fault
