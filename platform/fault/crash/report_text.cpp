// Report layouts: every piece is formatted into a 1,024-byte buffer and appended; ASCII text with
// CR LF line ends. Addresses and registers are as wide as the machine's: at least eight hex
// digits, sixteen where a 64-bit value needs them.
#include "report_text.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "kova/fault/exception_codes.h"
#include "variables.h"

namespace kova::fault::crash {
namespace {

using ull = unsigned long long;

// Printf-style appender. vsnprintf returns the length it would have written, so a piece longer
// than 1,023 characters is clipped to what fit before the terminating NUL. An empty piece or an
// encoding error (negative result) appends nothing.
class Text {
  public:
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0)
            out_.append(piece,
                        std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
    }
    std::string& str() { return out_; }

  private:
    std::string out_;
};

// Module names in the caught report's stack listing are cut to this many characters through the
// %.*s precision.
constexpr std::size_t kMaxModuleName = 64;

// "%04X:%08X %s": section, offset, module path.
void sectionPlace(Text& t, const Location& where, std::uint64_t address) {
    // Without a module, the section is 0, the raw address fills the offset field and the path is
    // empty.
    if (where.module == nullptr) {
        t("%04X:%08llX %s", 0u, static_cast<ull>(address), "");
        return;
    }
    t("%04X:%08llX %s", where.section, static_cast<ull>(where.sectionOffset),
      where.modulePath.c_str());
}

// Each frame is located at lookupPc, so a return address maps to its call instruction rather than
// to whatever follows it. The Frame column is the canonical frame address from call frame
// information, or 0 when there is no module or no usable rule. A symbol prints as
// name+displacement, otherwise as section:offset and path. With variables set, the frame's
// parameter and local lines follow, then a blank line.
void callStack(Text& t, ProcessImage& image, const std::vector<Frame>& frames, bool variables) {
    t("\r\nCall stack:\r\n");
    t("Address   Frame     Function            SourceFile\r\n");
    for (const Frame& frame : frames) {
        const Location where = image.locate(frame.lookupPc());
        const auto cfa = where.module ? frameCfa(where.module, frame) : std::nullopt;
        t("%08llX  %08llX  ", static_cast<ull>(frame.pc), static_cast<ull>(cfa.value_or(0)));
        if (!where.symbol.empty())
            t("%s+%llX", where.symbol.c_str(), static_cast<ull>(where.displacement));
        else
            sectionPlace(t, where, frame.lookupPc());
        if (where.line > 0)
            t("  %s line %u", where.sourceFile.c_str(), static_cast<unsigned>(where.line));
        t("\r\n");
        if (!variables) continue;
        for (const std::string& line : frameVariables(image, frame)) t("\t%s\r\n", line.c_str());
        t("\r\n");
    }
}

// Only x86-64 has R8 to R15. %08llX pads to eight digits and widens to sixteen for larger values.
void machineExtras(Text& t, const Registers& r) {
#if defined(__x86_64__)
    t("R8:%08llX  R9:%08llX  R10:%08llX  R11:%08llX\r\n", static_cast<ull>(r.r8),
      static_cast<ull>(r.r9), static_cast<ull>(r.r10), static_cast<ull>(r.r11));
    t("R12:%08llX  R13:%08llX  R14:%08llX  R15:%08llX\r\n", static_cast<ull>(r.r12),
      static_cast<ull>(r.r13), static_cast<ull>(r.r14), static_cast<ull>(r.r15));
#else
    (void)t;
    (void)r;
#endif
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the adjustments. Milliseconds truncate the
// nanoseconds, so 123456789 gives 123.
LocalStamp localStamp(const FaultSnapshot& s) {
    const time_t seconds = static_cast<time_t>(s.seconds);
    tm local{};
    ::localtime_r(&seconds, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(s.nanoseconds / 1000000)};
}

std::string unhandledReport(const FaultSnapshot& s, ProcessImage& image) {
    Text t;
    const Registers& r = s.registers;
    t("//=====================================================\r\n");
    t("Exception code: %08X %s\r\n", s.code, exceptionText(s.code, s.signal).c_str());
    // The faulting ip is located as it is, without the minus one that return addresses get, since
    // it is the exact fault site.
    const Location where = image.locate(r.ip);
    t("Fault address:  %08llX %02X:%08llX %s\r\n", static_cast<ull>(r.ip), where.section,
      static_cast<ull>(where.sectionOffset), where.modulePath.c_str());
    t("\r\nRegisters:\r\n");
    t("EAX:%08llX\r\nEBX:%08llX\r\nECX:%08llX\r\nEDX:%08llX\r\nESI:%08llX\r\nEDI:%08llX\r\n",
      static_cast<ull>(r.ax), static_cast<ull>(r.bx), static_cast<ull>(r.cx),
      static_cast<ull>(r.dx), static_cast<ull>(r.si), static_cast<ull>(r.di));
    t("CS:EIP:%04X:%08llX\r\n", r.cs, static_cast<ull>(r.ip));
    t("SS:ESP:%04X:%08llX  EBP:%08llX\r\n", r.ss, static_cast<ull>(r.sp), static_cast<ull>(r.bp));
    t("DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", r.ds, r.es, r.fs, r.gs);
    t("Flags:%08llX\r\n", static_cast<ull>(r.flags));
    machineExtras(t, r);
    if (image.ready()) {
        // The stack is walked once and the same frames serve both listings, because a second walk
        // on this image would return nothing.
        const std::vector<Frame> frames = image.walk(s, kMaxFrames);
        callStack(t, image, frames, false);
        t("========================\r\n");
        t("Local Variables And Parameters\r\n");
        callStack(t, image, frames, true);
        t("========================\r\n");
        t("Global Variables\r\n");
        // Globals come only from the module containing the faulting instruction, at most
        // kMaxGlobals lines.
        for (const std::string& line : moduleGlobals(image, where.module, kMaxGlobals))
            t("\t%s\r\n", line.c_str());
    }
    t("\r\n");
    return std::move(t.str());
}

std::string caughtReport(const FaultSnapshot& s, ProcessImage& image) {
    Text t;
    const Registers& r = s.registers;
    const LocalStamp when = localStamp(s);
    t("-------------------------------\r\ndump time: ");
    t("%04d-%02d-%02d %02d:%02d:%02d.%03d", when.year, when.month, when.day, when.hour, when.minute,
      when.second, when.millisecond);
    t("\r\nFileName: %s\r\nLine: %d\r\n", s.sourceFile, s.sourceLine);
    const std::string_view name = exceptionName(s.code);
    // A known code gets an "(EXCEPTION_name)" suffix; an unknown code, whose name is empty, gets
    // none.
    const std::string named =
        name.empty() ? std::string() : "(EXCEPTION_" + std::string(name) + ")";
    t("ExceptionAddress: %08llX\r\nExceptionCode: %08X%s\r\nExceptionFlags: %08X\r\n",
      static_cast<ull>(r.ip), s.code, named.c_str(), 0u);
    // At most 15 parameters are listed, even when parameterCount is larger.
    if (s.parameterCount > 0) {
        t("NumberParameters: %d\r\n", static_cast<int>(s.parameterCount));
        for (std::uint32_t i = 0; i < s.parameterCount && i < 15; ++i)
            t("Parameter[%d]: %08llX\r\n", static_cast<int>(i), static_cast<ull>(s.parameters[i]));
    }
    // For this code with at least two parameters, parameter 0 selects the verb (zero reads,
    // anything else writes) and parameter 1 is the address touched.
    if (s.code == 0xC0000005u && s.parameterCount >= 2)
        t("attempt to %s from address %08llX\r\n", s.parameters[0] == 0 ? "read" : "write",
          static_cast<ull>(s.parameters[1]));
    t("Registers:\r\n");
    t("EAX:%08llX\r\nEBX:%08llX\r\nECX:%08llX\r\nEDX:%08llX\r\nESI:%08llX\r\nEDI:%08llX\r\n"
      "EBP:%08llX\r\n",
      static_cast<ull>(r.ax), static_cast<ull>(r.bx), static_cast<ull>(r.cx),
      static_cast<ull>(r.dx), static_cast<ull>(r.si), static_cast<ull>(r.di),
      static_cast<ull>(r.bp));
    t("Flags:%08llX\r\n", static_cast<ull>(r.flags));
    t("CS:EIP: %04X:%08llX\r\n", r.cs, static_cast<ull>(r.ip));
    t("SS:ESP: %04X:%08llX\r\n", r.ss, static_cast<ull>(r.sp));
    t("DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", r.ds, r.es, r.fs, r.gs);
    machineExtras(t, r);
    // Without symbols the entry stops after the registers, with a fixed error line whose number is
    // always 0.
    if (!image.ready()) {
        t("SymInitialize error - %d\r\n", 0);
        return std::move(t.str());
    }
    t("Address   Module     Function            SourceFile(Line)\r\n");
    // walk yields frames only on its first call for an image, so if another report already walked
    // this image, the listing is empty.
    for (const Frame& frame : image.walk(s, kMaxFrames)) {
        const Location where = image.locate(frame.lookupPc());
        t("%8.8llX: ", static_cast<ull>(frame.pc));
        if (where.module == nullptr) {
            t("<no module> ");
        } else {
            t("%.*s ", static_cast<int>(kMaxModuleName), where.moduleName.c_str());
        }
        // The "+ bytes" form is used only while the displacement lies within the symbol's size;
        // past its end, just the name is printed.
        if (where.symbol.empty())
            t("<no symbol>");
        else if (where.insideSymbol)
            t("%s + %d bytes ", where.symbol.c_str(), static_cast<int>(where.displacement));
        else
            t("%s ", where.symbol.c_str());
        if (where.line > 0) t("%s(%d)", where.sourceFile.c_str(), where.line);
        t("\r\n");
    }
    return std::move(t.str());
}

}  // namespace kova::fault::crash
