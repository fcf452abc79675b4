// setstore-cli: opens one configuration source through the CfgAccess object (activated through
// the component runtime, so setstore.so must be registered with kova-regsvr) and runs commands
// on it, for administrators working from a shell.
//   setstore-cli (--reg SOURCE | --ini FILE | --xml FILE) [--create] COMMAND [ARGS...] [-- ...]
// Exit code 0 when every command succeeded, 1 otherwise (an open error on an "ERROR: ..." line),
// 2 for a number that is not one or out of its range; the first failing command stops the run,
// and the source is closed (an XML source written) either way. Arguments are text in the ANSI
// code page; one that is not valid in it is refused.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "kova/arguments.h"
#include "kova/com/activation.h"
#include "kova/fs.h"
#include "kova/text.h"

namespace {

using namespace kova::com;
using namespace setstore;

struct Options {
    SHORT kind = CFG_DEFAULTCFGDB;
    std::string source;
    bool create = false;
    std::vector<std::vector<std::string>> commands;
};

void usage(std::ostream& out) {
    out << "usage: setstore-cli (--reg SOURCE | --ini FILE | --xml FILE) [--create] COMMAND "
           "[ARGS...] [-- COMMAND [ARGS...]]...\n"
        << cli::commandUsage();
}

bool parse(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        SHORT kind = CFG_DEFAULTCFGDB;
        if (a == "--reg")
            kind = CFG_REGISTER;
        else if (a == "--ini")
            kind = CFG_INIFILE;
        else if (a == "--xml")
            kind = CFG_XMLFILE;
        if (kind != CFG_DEFAULTCFGDB) {
            if (o->kind != CFG_DEFAULTCFGDB || i + 1 >= argc) return false;
            o->kind = kind;
            o->source = argv[++i];
        } else if (a == "--create") {
            o->create = true;
        } else {
            break;
        }
    }
    if (o->kind == CFG_DEFAULTCFGDB || i >= argc) return false;
    o->commands.emplace_back();
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            o->commands.emplace_back();
        else
            o->commands.back().push_back(argv[i]);
    }
    for (const auto& c : o->commands)
        if (c.empty()) return false;
    return true;
}

// Why the INI or XML file cannot be opened, or empty when it can. The INI source checks only
// that its path exists, so a folder or an unreadable file would open and then answer every read
// as "not found"; here each is the open error it is. A missing file is one only without
// --create, which needs a folder it may write in instead. The path is taken as the source takes
// it: text in the ANSI code page, a Windows-style name mapped to the host's.
std::string fileProblem(const Options& o) {
    const std::filesystem::path path = kova::fs::hostPath(kova::text::ansiToUtf8(o.source));
    std::error_code ec;
    if (o.create && !std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return kova::args::writeProblem(path);
    return kova::args::readProblem(path);
}

int openError(const std::string& source, const std::string& problem) {
    std::cerr << "ERROR: cannot open " << source << ": " << problem << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(std::cout);
        return 0;
    }
    if (!parse(argc, argv, &o)) {
        usage(std::cerr);
        return 1;
    }

    // A bad number is a usage error, found before the source is opened, so no command runs.
    for (const auto& command : o.commands)
        if (!cli::numbersAreValid(command, std::cerr)) return 2;

    if (!cli::isValidArgumentText(o.source))
        return openError(o.source, "not valid text in the ANSI code page " +
                                       std::to_string(kova::text::ansiCodePage()));
    if (o.kind != CFG_REGISTER)
        if (const std::string problem = fileProblem(o); !problem.empty())
            return openError(o.source, problem);

    ComPtr<ICfgAccess> access;
    if (const HRESULT hr = createInstance(kProgIdCfgAccess, &access, CLSCTX_INPROC_SERVER);
        FAILED(hr)) {
        std::cerr << "setstore-cli: cannot create " << kProgIdCfgAccess << ": " << hresultName(hr)
                  << " (is setstore.so registered with kova-regsvr?)\n";
        return 1;
    }
    const Bstr source(kova::text::ansiToUtf16(o.source));
    SHORT opened = CFG_FAIL;
    const HRESULT hr = o.create ? access->CfgCreateSource(source.get(), o.kind, &opened)
                                : access->CfgOpenData(o.kind, source.get(), 0, nullptr, &opened);
    if (hr != S_OK || opened != CFG_SUCCESS) return openError(o.source, retValName(opened));

    bool ok = true;
    for (const auto& command : o.commands) {
        ok = cli::runCommand(access.get(), command, std::cout, std::cerr);
        if (!ok) break;
    }

    SHORT closed = CFG_FAIL;
    access->CfgCloseData(&closed);
    if (closed != CFG_SUCCESS) {
        std::cerr << "setstore-cli: close: " << retValName(closed)
                  << " (changes were not written)\n";
        ok = false;
    }
    access = nullptr;
    freeUnusedLibraries();
    return ok ? 0 : 1;
}
