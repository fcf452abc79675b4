// setstore-cli's commands: get, getint, set, setint, mksec, rmsec, mkkey, rmkey, enum,
// getmany, commit. Text crosses the command line in the ANSI code page; arguments that are not
// valid text in it are refused.
#include "CliCommands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

#include "kova/arguments.h"
#include "kova/com/safearray.h"
#include "kova/text.h"

namespace setstore::cli {

using namespace kova::com;

namespace {

// Each call site below passes this temporary's pointer straight into one interface call, so the
// pointer stays valid until that call's full expression ends.
Bstr wide(const std::string& ansi) {
    return Bstr(kova::text::ansiToUtf16(ansi));
}

// Arguments are read in the ANSI code page; one that is not valid text in it would be stored
// with U+FFFD in place of its bytes, so it is refused instead.
bool validText(const std::string& command, const std::vector<std::string>& args,
               std::ostream& err) {
    // Stops at the first argument that is not valid text, so only that one is named on err.
    for (const std::string& arg : args) {
        if (isValidArgumentText(arg)) continue;
        err << "setstore-cli: " << command << ": argument is not valid text in the ANSI code page "
            << kova::text::ansiCodePage() << ": " << arg << '\n';
        return false;
    }
    return true;
}

std::string ansi(std::u16string_view text) {
    return kova::text::utf16ToAnsi(text);
}

// The printable form of a value: text as it is, integers in decimal, nothing for VT_EMPTY.
std::string valueText(const VARIANT& value) {
    Variant text;
    // An empty value and a value that cannot be converted to text both print as nothing.
    if (value.vt == VT_EMPTY || FAILED(variantChangeType(&text, &value, 0, VT_BSTR))) return {};
    return ansi(bstrView(text.bstrVal));
}

// Bundles what every command needs. args refers to the vector built in runCommand, which lives
// until run returns.
struct Call {
    ICfgAccess* access;
    const std::vector<std::string>& args;  // after the command name
    std::ostream& out;
    std::ostream& err;
    std::string name;

    // Prints the result code of a changing call; fails on an error HRESULT too.
    bool code(HRESULT hr, SHORT result) const {
        // An error HRESULT is reported by its name and no result code is printed.
        if (FAILED(hr)) return failed(hr);
        out << retValName(result) << '\n';
        // CFG_UPDATENEEDCOMMIT counts as success: the change is accepted, and commit or close
        // writes it.
        return result == CFG_SUCCESS || result == CFG_UPDATENEEDCOMMIT;
    }
    bool failed(HRESULT hr) const {
        err << "setstore-cli: " << name << ": " << hresultName(hr) << '\n';
        return false;
    }
    bool notFound() const {
        // Reads args[0] and args[1], so only commands with at least two arguments may call this.
        err << "setstore-cli: " << name << ": " << args[0] << '\\' << args[1] << " not found\n";
        return false;
    }
};

// A command's integer argument: the whole text a decimal number within 32 bits. Anything else (a
// value that would wrap around included) is refused with a line saying so.
bool integerArgument(const std::string& command, const std::string& text, LONG* value,
                     std::ostream& err) {
    // Bounds are checked on the parsed value, so "2147483648" is refused instead of wrapping to
    // INT32_MIN.
    const auto n = kova::args::parseInteger(text, INT32_MIN, INT32_MAX);
    if (n) {
        *value = static_cast<LONG>(*n);
        return true;
    }
    err << "setstore-cli: " << command << ": not a 32-bit integer (" << INT32_MIN << " to "
        << INT32_MAX << "): " << text << '\n';
    return false;
}

bool get(const Call& c) {
    Bstr value;
    const HRESULT hr =
        c.access->CfgGetStringValue(wide(c.args[0]).get(), wide(c.args[1]).get(), value.put());
    // CfgGetStringValue signals a missing key with the success code S_FALSE, so this test must
    // come before FAILED.
    if (hr == S_FALSE) return c.notFound();
    if (FAILED(hr)) return c.failed(hr);
    c.out << ansi(value.view()) << '\n';
    return true;
}

bool getint(const Call& c) {
    LONG value = 0;
    const HRESULT hr =
        c.access->CfgGetIntValue(wide(c.args[0]).get(), wide(c.args[1]).get(), &value);
    // CfgGetIntValue signals a missing key with E_FAIL instead. Any other code that is not S_OK,
    // success codes included, is reported as a failure.
    if (hr == E_FAIL) return c.notFound();
    if (hr != S_OK) return c.failed(hr);
    c.out << value << '\n';
    return true;
}

bool set(const Call& c) {
    // r starts at CFG_FAIL, so a call that does not set it is reported as failed.
    SHORT r = CFG_FAIL;
    const HRESULT hr = c.access->CfgSetStringValue(wide(c.args[0]).get(), wide(c.args[1]).get(),
                                                   wide(c.args[2]).get(), &r);
    return c.code(hr, r);
}

bool setint(const Call& c) {
    LONG value = 0;
    // Checked again here, although numbersAreValid checks it before any command runs, because
    // runCommand can be called without that check.
    if (!integerArgument(c.name, c.args[2], &value, c.err)) return false;
    SHORT r = CFG_FAIL;
    const HRESULT hr =
        c.access->CfgSetIntValue(wide(c.args[0]).get(), wide(c.args[1]).get(), value, &r);
    return c.code(hr, r);
}

bool mksec(const Call& c) {
    SHORT r = CFG_FAIL;
    const HRESULT hr = c.access->CfgCreateSection(wide(c.args[0]).get(), wide(c.args[1]).get(), &r);
    return c.code(hr, r);
}

bool rmsec(const Call& c) {
    SHORT r = CFG_FAIL;
    const HRESULT hr = c.access->CfgDeleteSection(wide(c.args[0]).get(), wide(c.args[1]).get(), &r);
    return c.code(hr, r);
}

bool mkkey(const Call& c) {
    Variant initial;
    // The initial value is always passed as text, even when it looks like a number. Without a
    // third argument, the default-constructed Variant is passed.
    if (c.args.size() > 2) initial = Variant(kova::text::ansiToUtf16(c.args[2]));
    SHORT r = CFG_FAIL;
    const HRESULT hr =
        c.access->CfgCreateKey(wide(c.args[0]).get(), wide(c.args[1]).get(), initial, &r);
    return c.code(hr, r);
}

bool rmkey(const Call& c) {
    SHORT r = CFG_FAIL;
    const HRESULT hr = c.access->CfgDeleteKey(wide(c.args[0]).get(), wide(c.args[1]).get(), &r);
    return c.code(hr, r);
}

bool commit(const Call& c) {
    SHORT r = CFG_FAIL;
    const HRESULT hr = c.access->CfgCommit(&r);
    return c.code(hr, r);
}

struct Child {
    std::string name;
    bool isSection;
    std::string value;
};

// The children of a section, walked with for-each (_NewEnum) as script clients do.
bool children(const Call& c, const std::string& section, std::vector<Child>* out) {
    ComPtr<ICfgCollection> collection;
    const HRESULT hr = c.access->CfgEnumChilds(wide(section).get(), collection.put());
    // S_FALSE is a success code, so it is passed as E_FAIL to make the error line name a failure.
    if (hr != S_OK || !collection) return c.failed(hr == S_FALSE ? E_FAIL : hr);
    ComPtr<IUnknown> unknown;
    if (const HRESULT h = collection->get__NewEnum(unknown.put()); FAILED(h)) return c.failed(h);
    ComPtr<IEnumVARIANT> items = unknown.as<IEnumVARIANT>();
    if (!items) return c.failed(E_NOINTERFACE);
    Variant element;
    ULONG fetched = 0;
    // The walk ends on any result other than S_OK with exactly one element fetched.
    while (items->Next(1, &element, &fetched) == S_OK && fetched == 1) {
        ComPtr<ICfgItem> item;
        if (element.vt == VT_DISPATCH && element.pdispVal)
            element.pdispVal->QueryInterface(ICfgItem::iid, item.putVoid());
        // Cleared before the next Next writes into it, which releases this element's reference.
        element.clear();
        // Elements that are not ICfgItem objects are skipped without a message.
        if (!item) continue;
        Bstr name;
        Variant value;
        SHORT type = 0;
        item->get_ItemName(name.put());
        item->get_ItemValue(&value);
        item->get_ItemType(&type);
        // An item type of 0 marks a section; any other type is listed as a key.
        out->push_back({ansi(name.view()), type == 0, valueText(value)});
    }
    return true;
}

std::string join(const std::string& section, const std::string& child) {
    // An empty section is the top, so join("", "A") is "A" and join("A", "B") is "A\B".
    return section.empty() ? child : section + '\\' + child;
}

// Keys of the section as NAME=VALUE, then each subsection as [PATH] with its own content. Walks
// with a list of sections still to print rather than by recursion, so no depth of nesting can
// exhaust the stack.
bool listTree(const Call& c, const std::string& section) {
    struct Pending {
        std::string path;
        bool header;  // printed as [PATH] before its content
    };
    // The starting section has no header, so its own keys print first without a [PATH] line.
    std::vector<Pending> pending{{section, false}};
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.header) c.out << '[' << next.path << "]\n";
        std::vector<Child> items;
        // A failure at any depth ends the whole walk. Lines already printed stay printed.
        if (!children(c, next.path, &items)) return false;
        for (const Child& item : items)
            if (!item.isSection) c.out << item.name << '=' << item.value << '\n';
        // Subsections are taken from the back: pushed last to first, printed first to last.
        for (auto item = items.rbegin(); item != items.rend(); ++item)
            if (item->isSection) pending.push_back({join(next.path, item->name), true});
    }
    return true;
}

bool enumerate(const Call& c) {
    // The only accepted second argument is --recursive.
    if (c.args.size() > 1) {
        if (c.args[1] != "--recursive") {
            c.err << "setstore-cli: enum: unknown option " << c.args[1] << '\n';
            return false;
        }
        return listTree(c, c.args[0]);
    }
    std::vector<Child> items;
    if (!children(c, c.args[0], &items)) return false;
    // Without --recursive, subsections print by their own name only, not their full path.
    for (const Child& item : items) {
        if (item.isSection)
            c.out << '[' << item.name << "]\n";
        else
            c.out << item.name << '=' << item.value << '\n';
    }
    return true;
}

bool getmany(const Call& c) {
    // The key names follow the section. minArgs 2 guarantees at least one.
    const std::vector<std::string> keys(c.args.begin() + 1, c.args.end());
    Variant names;
    // A zero-based vector of BSTRs, one slot per key.
    SAFEARRAY* array = safeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(keys.size()));
    if (!array) return c.failed(E_OUTOFMEMORY);
    names.setArray(VT_BSTR, array);
    for (std::size_t i = 0; i < keys.size(); ++i)
        safeArrayPutElement(array, static_cast<LONG>(i), wide(keys[i]).get());
    Variant values;
    const HRESULT hr = c.access->CfgGetValues(wide(c.args[0]).get(), names, &values);
    if (FAILED(hr)) return c.failed(hr);
    // A result that is not an array, or that holds a different number of values than the keys
    // asked for, is reported as the section not being found.
    if (!(values.vt & VT_ARRAY) || safeArrayCount(values.parray) != keys.size()) {
        c.err << "setstore-cli: getmany: " << c.args[0] << " not found\n";
        return false;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Variant value;
        safeArrayGetElement(values.parray, static_cast<LONG>(i), &value);
        // A key without a value prints its name alone.
        c.out << keys[i];
        // Example: keys A and B where only A holds 5 print "A=5" and "B".
        if (value.vt != VT_EMPTY) c.out << '=' << valueText(value);
        c.out << '\n';
    }
    // A success code other than S_OK still prints the values but makes the command count as
    // failed.
    return hr == S_OK;
}

// A value that no argument count can exceed, so numbersAreValid's test numberAt >= count always
// skips commands that have no integer argument.
constexpr std::size_t kNoNumber = SIZE_MAX;

struct Command {
    std::size_t minArgs;
    std::size_t maxArgs;
    std::function<bool(const Call&)> run;
    std::size_t numberAt = kNoNumber;  // the argument that must be an integer
};

const std::map<std::string, Command>& commands() {
    // Built once, on the first call. SIZE_MAX as getmany's maximum means it takes any number of
    // keys.
    static const std::map<std::string, Command> table{
        {"get", {2, 2, get}},        {"getint", {2, 2, getint}},
        {"set", {3, 3, set}},        {"setint", {3, 3, setint, 2}},
        {"mksec", {2, 2, mksec}},    {"rmsec", {2, 2, rmsec}},
        {"mkkey", {2, 3, mkkey}},    {"rmkey", {2, 2, rmkey}},
        {"enum", {1, 2, enumerate}}, {"getmany", {2, SIZE_MAX, getmany}},
        {"commit", {0, 0, commit}},
    };
    return table;
}

}  // namespace

// Checks run in order: command name, argument count, text validity, then the command. Each check
// reports on err and returns false.
bool runCommand(ICfgAccess* access, const std::vector<std::string>& words, std::ostream& out,
                std::ostream& err) {
    if (words.empty()) {
        err << "setstore-cli: empty command\n";
        return false;
    }
    const auto found = commands().find(words[0]);
    if (found == commands().end()) {
        err << "setstore-cli: unknown command " << words[0] << '\n';
        return false;
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (args.size() < found->second.minArgs || args.size() > found->second.maxArgs) {
        err << "setstore-cli: wrong number of arguments for " << words[0] << '\n';
        return false;
    }
    // Text is checked before the command runs, so no invalid argument reaches the source converted
    // with U+FFFD.
    if (!validText(words[0], args, err)) return false;
    return found->second.run(Call{access, args, out, err, words[0]});
}

bool numbersAreValid(const std::vector<std::string>& words, std::ostream& err) {
    // Returns true for every command that runCommand would refuse on its own, so only a
    // well-formed command with a bad number makes the tool exit with 2.
    if (words.empty()) return true;
    const auto found = commands().find(words[0]);
    if (found == commands().end()) return true;
    const Command& command = found->second;
    const std::size_t count = words.size() - 1;
    // Example: "setint S K x" has count 3 and numberAt 2, so "x" is checked and refused. "setint S
    // K" has count 2, below minArgs, so it passes here and fails later in runCommand.
    if (count < command.minArgs || count > command.maxArgs || command.numberAt >= count)
        return true;
    LONG value = 0;
    // numberAt counts from the first argument after the command name, hence the offset of 1.
    return integerArgument(words[0], words[1 + command.numberAt], &value, err);
}

bool isValidArgumentText(const std::string& ansi) {
    bool replaced = false;
    // The converted text is discarded; only the replacement flag set by the conversion matters.
    kova::text::ansiToUtf16(ansi, &replaced);
    return !replaced;
}

const char* commandUsage() {
    return "commands:\n"
           "  get SECTION KEY            print the key's text\n"
           "  getint SECTION KEY         print the key's value as an integer\n"
           "  set SECTION KEY VALUE      set the key's text\n"
           "  setint SECTION KEY N       set the key to the integer N (32-bit, decimal)\n"
           "  mksec PARENT NAME          create section NAME below PARENT\n"
           "  rmsec PARENT NAME          delete section NAME below PARENT\n"
           "  mkkey SECTION KEY [VALUE]  create a key\n"
           "  rmkey SECTION KEY          delete a key\n"
           "  enum SECTION [--recursive] list sections as [NAME] and keys as NAME=VALUE\n"
           "  getmany SECTION KEY...     print KEY=VALUE for each key (KEY alone if missing)\n"
           "  commit                     write an XML source's changes now\n"
           "An empty SECTION ('') is the top of the source. Separate commands with --.\n"
           "Arguments are text in the system's ANSI code page; bytes that are not valid in it\n"
           "are refused.\n"
           "Exit code 0 when every command succeeded; 1 when one failed or the source cannot\n"
           "be opened (an ERROR line names the file and why); 2 for a number that is not a\n"
           "32-bit integer, refused before any command runs.\n";
}

}  // namespace setstore::cli
