// kova-reg query: a key's values in reg.exe's layout, its subkeys' names, or with /s the whole
// tree below it; with /v or /ve only the named value.
#include <ostream>
#include <vector>

#include "CommandSupport.h"
#include "ValueText.h"

namespace kova::regtool {

namespace {

using registry::Key;

void printValue(Io& io, const std::string& name, registry::ValueType type,
                const std::vector<std::uint8_t>& data) {
    io.out << "    " << (name.empty() ? "(Default)" : name) << "    " << typeName(type) << "    "
           << formatData(type, data) << "\n";
}

std::vector<std::string> subkeyNames(const Key& key, ErrorCode* error) {
    std::vector<std::string> names;
    std::string name;
    ErrorCode rc;
    while ((rc = key.enumKey(static_cast<std::uint32_t>(names.size()), &name)) == err::kSuccess)
        names.push_back(name);
    *error = rc == err::kNoMoreItems ? err::kSuccess : rc;
    return names;
}

// Prints one key's block: its name, all its values or only the asked one, and a blank line.
// Returns 2 when the asked value is missing and nothing was printed.
ErrorCode printKey(Io& io, const Key& key, const std::string& path,
                   const std::optional<std::string>& only) {
    if (only) {
        registry::ValueType type = registry::REG_NONE;
        std::vector<std::uint8_t> data;
        if (const ErrorCode rc = key.queryValue(*only, &type, &data); rc) return rc;
        io.out << path << "\n";
        printValue(io, *only, type, data);
        io.out << "\n";
        return err::kSuccess;
    }
    io.out << path << "\n";
    std::string name;
    registry::ValueType type = registry::REG_NONE;
    std::vector<std::uint8_t> data;
    ErrorCode rc;
    for (std::uint32_t i = 0; (rc = key.enumValue(i, &name, &type, &data)) == err::kSuccess; ++i)
        printValue(io, name, type, data);
    io.out << "\n";
    return rc == err::kNoMoreItems ? err::kSuccess : rc;
}

// /s: the key's block and then every subkey's, depth first in enumeration order. `matches`
// counts the keys that held the asked value.
ErrorCode printTree(Io& io, const Key& key, const std::string& path,
                    const std::optional<std::string>& only, int* matches) {
    const ErrorCode rc = printKey(io, key, path, only);
    if (rc == err::kSuccess)
        ++*matches;
    else if (rc != err::kFileNotFound || !only)
        return rc;
    ErrorCode error;
    for (const auto& name : subkeyNames(key, &error)) {
        Key sub;
        if (const ErrorCode open = Key::open(key, name, &sub, registry::KEY_READ); open) {
            if (open == err::kFileNotFound) continue;  // deleted meanwhile
            return open;
        }
        if (const ErrorCode sr = printTree(io, sub, path + "\\" + name, only, matches); sr)
            return sr;
    }
    return error;
}

}  // namespace

int runQuery(const Command& cmd, Io& io) {
    const auto path = parseKeyPath(cmd.key);
    if (!path) return fail(io, kInvalidKeyName);
    Key key;
    if (const ErrorCode rc = Key::open(path->hive, path->subkey, &key, registry::KEY_READ); rc)
        return fail(io, rc);
    const std::string name = path->fullName();

    io.out << "\n";
    if (cmd.recurse) {
        // One state of the whole tree: another process deleting a subkey meanwhile must not
        // break the walk. Without the snapshot the walk still runs, only less steadily.
        const registry::ReadSnapshot snapshot(key);
        int matches = 0;
        if (const ErrorCode rc = printTree(io, key, name, cmd.valueName, &matches); rc)
            return fail(io, rc);
        if (cmd.valueName && matches == 0) return fail(io, err::kFileNotFound);
        return 0;
    }
    if (const ErrorCode rc = printKey(io, key, name, cmd.valueName); rc) return fail(io, rc);
    if (cmd.valueName) return 0;
    ErrorCode error;
    for (const auto& sub : subkeyNames(key, &error)) io.out << name << "\\" << sub << "\n";
    return error ? fail(io, error) : 0;
}

}  // namespace kova::regtool
