// Dispatch of the editor's verbs and the --help text.
#include "Commands.h"

#include <ostream>

#include "CommandSupport.h"

namespace kova::regtool {

// Defined in EditCommands.cpp and FileCommands.cpp; runCommand below is their only caller here.
int runQuery(const Command& cmd, Io& io);
int runAdd(const Command& cmd, Io& io);
int runDelete(const Command& cmd, Io& io);
int runExport(const Command& cmd, Io& io);
int runImport(const Command& cmd, Io& io);

// Each verb goes to its runner; help prints usageText and exits 0. The final return 1 is reached
// only for a verb value outside the enum's cases.
int runCommand(const Command& cmd, Io& io) {
    switch (cmd.verb) {
        case Verb::kHelp:
            io.out << usageText();
            return 0;
        case Verb::kQuery:
            return runQuery(cmd, io);
        case Verb::kAdd:
            return runAdd(cmd, io);
        case Verb::kDelete:
            return runDelete(cmd, io);
        case Verb::kExport:
            return runExport(cmd, io);
        case Verb::kImport:
            return runImport(cmd, io);
    }
    return 1;
}

// A parse failure prints the parser's message as an ERROR line and then a pointer to --help, both
// on standard error, and exits 1; a parsed command runs with the same Io.
int runMain(const std::vector<std::string>& args, Io& io) {
    std::string error;
    const auto cmd = parseCommandLine(args, &error);
    if (!cmd) {
        fail(io, error);
        io.err << "Type \"kova-reg --help\" for usage.\n";
        return 1;
    }
    return runCommand(*cmd, io);
}

// A raw string, so each \0 in it prints as the two characters backslash and zero, the way /s and
// /d expect the separator to be typed.
std::string usageText() {
    return R"(kova-reg: read and change the registry of the system root ($KOVA_ROOT).

  kova-reg query  KEY [/v NAME | /ve] [/s]
  kova-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
  kova-reg delete KEY [/v NAME | /ve | /va] [/f]
  kova-reg export KEY FILE [/y]
  kova-reg import FILE

KEY     ROOT\Path\To\Key; ROOT is HKLM, HKCU, HKCR, HKU, HKCC or the long names
        (HKEY_LOCAL_MACHINE, ...). Names are compared without regard to case.
/v      the value NAME; /ve the key's default value, shown as (Default)
/s      query: the key and every key below it; add: the REG_MULTI_SZ separator (default \0)
/t      REG_SZ (default), REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ
/d      the data: text; REG_DWORD decimal or 0x hexadecimal; REG_BINARY hexadecimal digit
        pairs (0a1b2c); REG_MULTI_SZ strings separated by \0, e.g. "one\0two"
/f      overwrite or delete without asking (needed when standard input is no terminal)
/va     delete all values of the key, keeping the key and its subkeys
/y      export: overwrite an existing FILE without asking
delete without /v, /ve or /va deletes the key with everything below it.
export writes the .reg text format ("Windows Registry Editor Version 5.00"); import reads it,
including "[-KEY]" lines (delete a key) and "NAME"=- lines (delete a value).

Exit status 0 on success, 1 on error with an "ERROR: ..." line on standard error.
)";
}

}  // namespace kova::regtool
