// kova-reg export and import: a key tree to a .reg file and a .reg file into the registry.
// The file is written under a temporary name and renamed, so a reader never sees half of it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <system_error>

#include "CommandSupport.h"
#include "RegFile.h"
#include "kova/arguments.h"

namespace kova::regtool {

namespace {

using registry::Key;

// Appends the key's section and then its subkeys' to `out`, depth first.
ErrorCode exportTree(const Key& key, const std::string& path, std::string& out) {
    // A section is "[path]", all of the key's values and a blank line; each child's path is the
    // parent's plus "\" and its name, e.g. "X" and "A" give "X\A".
    out += "[" + path + "]\n";
    std::string name;
    registry::ValueType type = registry::REG_NONE;
    std::vector<std::uint8_t> data;
    ErrorCode rc;
    // Values are read by increasing index until kNoMoreItems; any other code ends the export with
    // that error.
    for (std::uint32_t i = 0; (rc = key.enumValue(i, &name, &type, &data)) == err::kSuccess; ++i)
        out += formatValueLine(name, type, data);
    if (rc != err::kNoMoreItems) return rc;
    out += "\n";
    std::vector<std::string> subkeys;
    // All subkey names are collected first; then each child is opened read-only and exported in
    // turn, each in full before the next.
    while ((rc = key.enumKey(static_cast<std::uint32_t>(subkeys.size()), &name)) == err::kSuccess)
        subkeys.push_back(name);
    if (rc != err::kNoMoreItems) return rc;
    for (const auto& sub : subkeys) {
        Key child;
        if (const ErrorCode open = Key::open(key, sub, &child, registry::KEY_READ); open) {
            if (open == err::kFileNotFound) continue;  // deleted meanwhile
            return open;
        }
        if (const ErrorCode e = exportTree(child, path + "\\" + sub, out); e) return e;
    }
    return err::kSuccess;
}

bool writeWhole(const std::filesystem::path& file, const std::string& text, std::string* why) {
    // The file is truncated in binary mode, so the text is written byte for byte; the stream is
    // checked after flush, so a failed open or write names the temporary file.
    const auto temp = std::filesystem::path(file.string() + ".tmp");
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f << text;
        f.flush();
        if (!f) {
            *why = "Cannot write \"" + temp.string() + "\".";
            return false;
        }
    }
    std::error_code ec;
    // On failure the temporary file is removed and the message names the target; ec is reused for
    // the remove.
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        *why = "Cannot write \"" + file.string() + "\".";
        return false;
    }
    return true;
}

}  // namespace

int runExport(const Command& cmd, Io& io) {
    const auto path = parseKeyPath(cmd.key);
    if (!path) return fail(io, kInvalidKeyName);
    Key key;
    if (const ErrorCode rc = Key::open(path->hive, path->subkey, &key, registry::KEY_READ); rc)
        return fail(io, rc);
    // A file that cannot be written is refused before the registry is read.
    if (const std::string problem = args::writeProblem(cmd.file); !problem.empty())
        return fail(io, "Cannot write \"" + cmd.file + "\": " + problem + ".");
    // The header line is followed by a blank line, then one section per key.
    std::string text = std::string(kRegFileHeader) + "\n\n";
    {
        // One state of the whole tree, as query /s reads it.
        const registry::ReadSnapshot snapshot(key);
        if (const ErrorCode rc = exportTree(key, path->fullName(), text); rc) return fail(io, rc);
    }

    std::error_code ec;
    int status = 0;
    // An error from exists counts as no file, so no question is asked; /y plays the part of /f
    // here.
    if (std::filesystem::exists(cmd.file, ec) &&
        !confirmed(io, cmd.overwriteFile,
                   "File " + cmd.file + " already exists. Overwrite (Yes/No)? ",
                   "File " + cmd.file + " already exists; use /y to overwrite it.", &status))
        return status;
    std::string why;
    if (!writeWhole(cmd.file, text, &why)) return fail(io, why);
    return succeed(io);
}

namespace {

// Key and delete-key lines close the current key first, so a value line applies only to the key of
// the most recent [KEY] line.
ErrorCode applyEntry(const RegEntry& e, Key& current, std::string* why) {
    if (e.kind == RegEntry::kKey || e.kind == RegEntry::kDeleteKey) {
        current.close();
        const auto path = parseKeyPath(e.key);
        // A line naming only a root is refused, with the invalid-key-name message set in `why`.
        if (!path || path->subkey.empty()) {
            *why = kInvalidKeyName;
            return err::kInvalidParameter;
        }
        if (e.kind == RegEntry::kKey) return Key::create(path->hive, path->subkey, &current);
        const ErrorCode rc = registry::deleteTree(Key::root(path->hive), path->subkey);
        // Deleting a key or value that is already absent counts as success, so the same file can
        // be imported again.
        return rc == err::kFileNotFound ? err::kSuccess : rc;
    }
    if (!current.isOpen()) return err::kSuccess;  // values after a [-key] line belong to no key
    if (e.kind == RegEntry::kDeleteValue) {
        const ErrorCode rc = current.deleteValue(e.name);
        return rc == err::kFileNotFound ? err::kSuccess : rc;
    }
    // Any other entry sets the value, replacing its type and data if it exists.
    return current.setValue(e.name, e.type, e.data.data(),
                            static_cast<std::uint32_t>(e.data.size()));
}

}  // namespace

int runImport(const Command& cmd, Io& io) {
    std::string content, why;
    if (!args::readFile(cmd.file, &content, &why))
        return fail(io, "Cannot open \"" + cmd.file + "\": " + why + ".");
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    // The whole file is parsed before any entry is applied, so a syntax error leaves the registry
    // unchanged.
    const auto entries = parseRegFile(bytes, &why);
    if (!entries) return fail(io, cmd.file + ": " + why);

    Key current;
    for (const auto& e : *entries) {
        // Cleared for each entry so a message set by an earlier entry is never reused. The first
        // failing entry stops the import, with its line number; earlier entries stay applied.
        why.clear();
        if (const ErrorCode rc = applyEntry(e, current, &why); rc)
            return fail(io, cmd.file + ": line " + std::to_string(e.line) + ": " +
                                (why.empty() ? errorMessage(rc) : why));
    }
    return succeed(io);
}

}  // namespace kova::regtool
