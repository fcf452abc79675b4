// Parsing the editor's verbs and switches. Positional arguments sit at fixed places (a file name
// such as /tmp/x.reg is never taken for a switch); switches follow them.
#include "CommandLine.h"

#include <cstring>

namespace kova::regtool {

namespace {

// ASCII-only lowercasing: adding 32 maps 'A'..'Z' to 'a'..'z', and every other byte, UTF-8
// included, passes unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Compared after lowercasing, so "-H", "HELP" and "/?" all match.
bool isHelp(const std::string& arg) {
    const std::string a = lower(arg);
    return a == "--help" || a == "-h" || a == "/?" || a == "-?" || a == "help";
}

struct VerbEntry {
    const char* name;
    Verb verb;
    int positionals;  // after the verb
};

// positionals counts the arguments after the verb: export needs KEY and FILE, every other verb
// one.
constexpr VerbEntry kVerbs[] = {
    {"query", Verb::kQuery, 1},   {"add", Verb::kAdd, 1},       {"delete", Verb::kDelete, 1},
    {"export", Verb::kExport, 2}, {"import", Verb::kImport, 1},
};

// Which switches a verb takes: its name and whether a value follows it.
struct SwitchEntry {
    Verb verb;
    const char* name;
    bool takesValue;
};

// Switches are looked up per verb, so a switch of one verb is an unexpected argument for another.
// "s" takes a value only for add, where it is the multi-string separator, and is a plain flag for
// query.
constexpr SwitchEntry kSwitches[] = {
    {Verb::kQuery, "v", true},   {Verb::kQuery, "ve", false},  {Verb::kQuery, "s", false},
    {Verb::kAdd, "v", true},     {Verb::kAdd, "ve", false},    {Verb::kAdd, "t", true},
    {Verb::kAdd, "d", true},     {Verb::kAdd, "s", true},      {Verb::kAdd, "f", false},
    {Verb::kDelete, "v", true},  {Verb::kDelete, "ve", false}, {Verb::kDelete, "va", false},
    {Verb::kDelete, "f", false}, {Verb::kExport, "y", false},
};

// A switch needs a '/' or '-' and at least one more character; the rest is lowercased, so "/V" and
// "-v" find the same entry. A lone "-" or "/" gives nullptr.
const SwitchEntry* findSwitch(Verb verb, const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return nullptr;
    const std::string name = lower(arg.substr(1));
    for (const auto& s : kSwitches)
        if (s.verb == verb && name == s.name) return &s;
    return nullptr;
}

// Stores one switch; false when it was given twice or clashes with another.
bool apply(Command& cmd, const std::string& name, const std::string& value) {
    // once refuses to fill a slot that already holds a value; since "v" and "ve" both write
    // valueName, giving both, or either twice, fails.
    auto once = [](auto& slot, auto v) {
        if (slot) return false;
        slot = v;
        return true;
    };
    if (name == "v") return once(cmd.valueName, value);
    if (name == "ve") return once(cmd.valueName, std::string());
    if (name == "t") return once(cmd.type, value);
    if (name == "d") return once(cmd.data, value);
    // Names without a value slot choose a bool flag; a flag that is already set means the switch
    // was given twice.
    bool* flag = name == "f"    ? &cmd.force
                 : name == "y"  ? &cmd.overwriteFile
                 : name == "va" ? &cmd.allValues
                                : nullptr;
    // For add, /s just overwrites the separator, so a repeated /s is accepted and the last one
    // wins; for other verbs it is the recurse flag.
    if (name == "s") {
        if (cmd.verb == Verb::kAdd) {
            cmd.separator = value;
            return true;
        }
        flag = &cmd.recurse;
    }
    // An unknown name leaves flag null and is refused like a repeat.
    if (!flag || *flag) return false;
    *flag = true;
    return true;
}

}  // namespace

std::optional<Command> parseCommandLine(const std::vector<std::string>& args, std::string* error) {
    Command cmd;
    if (args.empty()) {
        *error = "Invalid syntax.";
        return std::nullopt;
    }
    // "kova-reg --help" and "kova-reg query /?"; later arguments may be data such as "/d -h".
    if (isHelp(args[0]) || (args.size() > 1 && isHelp(args[1]))) return cmd;  // kHelp

    const VerbEntry* verb = nullptr;
    for (const auto& v : kVerbs)
        if (lower(args[0]) == v.name) verb = &v;
    if (!verb) {
        *error = "Invalid syntax: unknown operation \"" + args[0] + "\".";
        return std::nullopt;
    }
    cmd.verb = verb->verb;
    // For example "export HKLM\X" has 2 arguments, fewer than the 3 it needs, and is refused.
    if (args.size() < 1u + verb->positionals) {
        *error = "Invalid syntax: too few arguments.";
        return std::nullopt;
    }
    // import's only positional is the file; every other verb starts with the key, and export adds
    // the file after it.
    if (cmd.verb == Verb::kImport) {
        cmd.file = args[1];
    } else {
        cmd.key = args[1];
        if (cmd.verb == Verb::kExport) cmd.file = args[2];
    }

    // Switches are parsed only after the positionals, so a positional such as /tmp/x.reg is never
    // mistaken for a switch.
    for (std::size_t i = 1 + verb->positionals; i < args.size(); ++i) {
        const SwitchEntry* sw = findSwitch(cmd.verb, args[i]);
        if (!sw) {
            *error = "Invalid syntax: unexpected argument \"" + args[i] + "\".";
            return std::nullopt;
        }
        std::string value;
        if (sw->takesValue) {
            if (i + 1 >= args.size()) {
                *error = "Invalid syntax: " + args[i] + " needs a value.";
                return std::nullopt;
            }
            // The value is taken as given, even when it starts with '/' or '-', so "/d -h" stores
            // "-h".
            value = args[++i];
        }
        if (!apply(cmd, sw->name, value)) {
            *error = "Invalid syntax: " + args[i - (sw->takesValue ? 1 : 0)] +
                     " given twice or together with a switch it excludes.";
            return std::nullopt;
        }
    }
    // Checked only after all switches, because apply keeps /va and /v or /ve in separate slots.
    if (cmd.allValues && cmd.valueName) {
        *error = "Invalid syntax: /va excludes /v and /ve.";
        return std::nullopt;
    }
    return cmd;
}

}  // namespace kova::regtool
