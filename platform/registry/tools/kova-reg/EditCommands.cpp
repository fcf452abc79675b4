// kova-reg add and delete: create keys, set values, delete values, all values or a whole key
// tree, asking before overwriting or deleting unless /f is given.
#include <ostream>
#include <vector>

#include "CommandSupport.h"
#include "ValueText.h"

namespace kova::regtool {

namespace {

using registry::Key;

// An empty name is the key's default value and is shown as (Default) in questions and messages.
std::string shownName(const std::string& name) {
    return name.empty() ? "(Default)" : name;
}

}  // namespace

int runAdd(const Command& cmd, Io& io) {
    const auto path = parseKeyPath(cmd.key);
    // add refuses a bare root such as HKLM; it needs a key below one.
    if (!path || path->subkey.empty()) return fail(io, kInvalidKeyName);
    const auto type = parseTypeName(cmd.type.value_or("REG_SZ"));
    if (!type) return fail(io, "Invalid type \"" + *cmd.type + "\".");
    std::string why;
    // Data is parsed before any key is created, so bad /d text leaves the registry untouched;
    // without /d the empty string is parsed.
    const auto data = parseData(*type, cmd.data.value_or(""), cmd.separator, &why);
    if (!data) return fail(io, why);

    Key key;
    // Without /v, /ve, /t or /d, add KEY stops right after this create and reports success.
    if (const ErrorCode rc = Key::create(path->hive, path->subkey, &key); rc) return fail(io, rc);
    // /t or /d without a name sets the default value, as with /ve.
    const bool setsValue = cmd.valueName || cmd.type || cmd.data;
    if (!setsValue) return succeed(io);

    const std::string name = cmd.valueName.value_or("");
    // With null type and data the query only tests existence; any error other than not-found stops
    // before anything is written.
    const ErrorCode exists = key.queryValue(name, nullptr, nullptr);
    if (exists != err::kSuccess && exists != err::kFileNotFound) return fail(io, exists);
    int status = 0;
    // Only an existing value needs a confirmation; a new one is written straight away.
    if (exists == err::kSuccess &&
        !confirmed(io, cmd.force, "Value " + shownName(name) + " exists, overwrite (Yes/No)? ",
                   "Value " + shownName(name) + " exists; use /f to overwrite it.", &status))
        return status;
    if (const ErrorCode rc =
            key.setValue(name, *type, data->data(), static_cast<std::uint32_t>(data->size()));
        rc)
        return fail(io, rc);
    return succeed(io);
}

int runDelete(const Command& cmd, Io& io) {
    const auto path = parseKeyPath(cmd.key);
    if (!path) return fail(io, kInvalidKeyName);
    Key key;
    // The key is opened first, so a missing key fails with the not-found message before any
    // question is asked.
    if (const ErrorCode rc = Key::open(path->hive, path->subkey, &key); rc) return fail(io, rc);
    int status = 0;

    if (cmd.valueName) {
        const std::string& name = *cmd.valueName;
        // The value must exist before asking, so deleting a missing value fails without a prompt.
        if (const ErrorCode rc = key.queryValue(name, nullptr, nullptr); rc) return fail(io, rc);
        if (!confirmed(io, cmd.force,
                       "Delete the registry value " + shownName(name) + " (Yes/No)? ",
                       "Deleting value " + shownName(name) + " needs /f.", &status))
            return status;
        if (const ErrorCode rc = key.deleteValue(name); rc) return fail(io, rc);
        return succeed(io);
    }

    if (cmd.allValues) {
        if (!confirmed(
                io, cmd.force,
                "Delete all values under the registry key " + path->fullName() + " (Yes/No)? ",
                "Deleting all values needs /f.", &status))
            return status;
        // Names first: deleting while enumerating by index would skip every other value.
        std::vector<std::string> names;
        std::string name;
        ErrorCode rc;
        // Each call's index is the count collected so far (0, 1, 2, ...) until kNoMoreItems; any
        // other code stops before anything is deleted.
        while ((rc = key.enumValue(static_cast<std::uint32_t>(names.size()), &name)) ==
               err::kSuccess)
            names.push_back(name);
        if (rc != err::kNoMoreItems) return fail(io, rc);
        // A value that vanished after it was listed counts as deleted; any other failure stops the
        // loop, leaving the earlier deletions done.
        for (const auto& n : names)
            if (const ErrorCode d = key.deleteValue(n); d && d != err::kFileNotFound)
                return fail(io, d);
        return succeed(io);
    }

    // Only /v, /ve and /va work on a root key; deleting the root itself is refused.
    if (path->subkey.empty()) return fail(io, "A root key cannot be deleted.");
    if (!confirmed(io, cmd.force,
                   "Permanently delete the registry key " + path->fullName() + " (Yes/No)? ",
                   "Deleting a key needs /f.", &status))
        return status;
    // The open handle is closed first; deleteTree then removes the tree by its path below the
    // hive's root.
    key.close();
    if (const ErrorCode rc = registry::deleteTree(Key::root(path->hive), path->subkey); rc)
        return fail(io, rc);
    return succeed(io);
}

}  // namespace kova::regtool
