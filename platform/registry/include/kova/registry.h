// The registry of this platform: hives, keys and typed values with the Win32 registry's rules and
// error codes, stored in one SQLite database under the system root and shared by every process.
// Not here: the editor's text formats (tools/kova-reg) and conversions to UTF-16 (platform/text).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/error.h"

namespace kova::registry {

// The five predefined roots, numbered as the Win32 predefined key handles.
enum Hive : std::uint32_t {
    kClassesRoot = 0x80000000u,
    kCurrentUser = 0x80000001u,
    kLocalMachine = 0x80000002u,
    kUsers = 0x80000003u,
    kCurrentConfig = 0x80000005u,
};

// "HKEY_LOCAL_MACHINE" and so on.
std::string_view hiveName(Hive hive);
// "HKLM" and so on (the editor's short forms).
std::string_view hiveShortName(Hive hive);
// Parses a root name without regard to case: the long names always, the short forms (HKLM, HKCU,
// HKCR, HKU, HKCC) only when `allowShortNames` is set.
std::optional<Hive> parseHiveName(std::string_view name, bool allowShortNames);

// Value types, numbered as Win32 does.
using ValueType = std::uint32_t;
inline constexpr ValueType REG_NONE = 0;
inline constexpr ValueType REG_SZ = 1;
inline constexpr ValueType REG_EXPAND_SZ = 2;
inline constexpr ValueType REG_BINARY = 3;
inline constexpr ValueType REG_DWORD = 4;
inline constexpr ValueType REG_MULTI_SZ = 7;

// Access rights, numbered as Win32 does. A handle refuses (5) what it was not opened for.
// KEY_WOW64_64KEY / KEY_WOW64_32KEY are accepted and ignored: there is one view.
using Access = std::uint32_t;
inline constexpr Access KEY_QUERY_VALUE = 0x0001;
inline constexpr Access KEY_SET_VALUE = 0x0002;
inline constexpr Access KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr Access KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr Access KEY_NOTIFY = 0x0010;
inline constexpr Access KEY_WOW64_64KEY = 0x0100;
inline constexpr Access KEY_WOW64_32KEY = 0x0200;
inline constexpr Access KEY_READ = 0x20019;
inline constexpr Access KEY_WRITE = 0x20006;
inline constexpr Access KEY_ALL_ACCESS = 0xF003F;

// Limits, as Win32: a key name component of at most 255 characters (bytes here), a value name of
// at most 16383.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// Errors returned besides the common ones of kova/error.h: the database could not be read or
// written (disk full, I/O error, corrupt file).
inline constexpr ErrorCode kRegistryIoFailed = 1016;

// What queryInfo reports. Lengths are in bytes of UTF-8 without the terminating NUL; maxValueLength
// is the largest stored data size in bytes.
struct KeyInfo {
    std::uint32_t subKeys = 0;
    std::uint32_t maxSubKeyLength = 0;
    std::uint32_t values = 0;
    std::uint32_t maxValueNameLength = 0;
    std::uint32_t maxValueLength = 0;
};

class Database;
class Key;

// Deletes `subkey` below `parent` with all its subkeys and values, in one transaction. An empty
// `subkey` deletes everything below `parent` (subkeys and values) but keeps `parent` itself.
// 2 when missing.
ErrorCode deleteTree(const Key& parent, std::string_view subkey);

// An open key: a move-only handle, closed by its destructor. A default-constructed Key is not open
// and every call on it returns 6. When another handle or process deletes the key, calls on this
// handle return 1018.
//
// Names: key and value names are UTF-8, compared without regard to ASCII letter case and stored
// with the case they were first created with. A key path separates components with backslashes;
// a trailing backslash is ignored; a leading or doubled backslash is refused (87). The empty
// value name is the key's default ("(Default)") value.
//
// Data: stored exactly as the bytes given, as RegSetValueExA does. For REG_SZ and REG_EXPAND_SZ
// those bytes are the UTF-8 text and a terminating NUL; for REG_MULTI_SZ every string followed by
// a NUL and one more NUL at the end; REG_DWORD is 4 bytes little-endian. So a "size" is always a
// byte count, for strings including the terminating NUL(s). Callers that need UTF-16 convert.
//
// Every call goes to the database: a change made by any process is seen by the next call of every
// other one. A Key may be used from several threads (calls are serialised per process). A Key
// does not survive fork(): in the child, open keys again.
class Key {
  public:
    Key() noexcept;
    ~Key();
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // A handle on a hive's root (full access).
    static Key root(Hive hive);

    // Opens `subkey` below `parent` (empty: a new handle on `parent` itself). 2 when missing.
    static ErrorCode open(const Key& parent, std::string_view subkey, Key* out,
                          Access access = KEY_ALL_ACCESS);
    static ErrorCode open(Hive hive, std::string_view subkey, Key* out,
                          Access access = KEY_ALL_ACCESS);

    // Opens `subkey`, creating it and every missing level in one transaction. `created`, when
    // given, tells whether the key was new (REG_CREATED_NEW_KEY) or existed.
    static ErrorCode create(const Key& parent, std::string_view subkey, Key* out,
                            bool* created = nullptr, Access access = KEY_ALL_ACCESS);
    static ErrorCode create(Hive hive, std::string_view subkey, Key* out, bool* created = nullptr,
                            Access access = KEY_ALL_ACCESS);

    bool isOpen() const noexcept { return db_ != nullptr; }
    void close() noexcept;

    // --- values, raw ------------------------------------------------------------------------
    // The stored bytes of `name` (empty: the default value). 2 when missing.
    ErrorCode queryValue(std::string_view name, ValueType* type,
                         std::vector<std::uint8_t>* data) const;

    // RegQueryValueEx's buffer rules: `size` holds the buffer's capacity in bytes on entry and the
    // data size on return. A null `buffer` with a non-null `size` asks for the size (returns 0);
    // a buffer too small returns 234 with the needed size in `size` and nothing copied. `type`
    // and `size` may be null.
    ErrorCode queryValue(std::string_view name, ValueType* type, void* buffer,
                         std::uint32_t* size) const;

    // Stores `size` bytes under `name` with `type`, replacing an earlier value of that name (which
    // keeps its place in the enumeration and its name's case).
    ErrorCode setValue(std::string_view name, ValueType type, const void* data, std::uint32_t size);

    // --- values, typed ----------------------------------------------------------------------
    // getString reads REG_SZ or REG_EXPAND_SZ up to the first NUL; getDword reads REG_DWORD;
    // getMultiString reads REG_MULTI_SZ; getBinary reads any type's bytes. A value of another
    // type gives kUnsupportedType (as RegGetValue with a type restriction); 2 when missing.
    ErrorCode getString(std::string_view name, std::string* out) const;
    ErrorCode getDword(std::string_view name, std::uint32_t* out) const;
    ErrorCode getMultiString(std::string_view name, std::vector<std::string>* out) const;
    ErrorCode getBinary(std::string_view name, std::vector<std::uint8_t>* out) const;

    ErrorCode setString(std::string_view name, std::string_view value, ValueType type = REG_SZ);
    ErrorCode setDword(std::string_view name, std::uint32_t value);
    ErrorCode setMultiString(std::string_view name, const std::vector<std::string>& values);
    ErrorCode setBinary(std::string_view name, std::span<const std::uint8_t> data);

    // 2 when missing.
    ErrorCode deleteValue(std::string_view name);

    // --- enumeration ------------------------------------------------------------------------
    // Subkeys in alphabetical order (without regard to case), values in creation order; 259 past
    // the end. `type` and `data` may be null.
    ErrorCode enumKey(std::uint32_t index, std::string* name) const;
    ErrorCode enumValue(std::uint32_t index, std::string* name, ValueType* type = nullptr,
                        std::vector<std::uint8_t>* data = nullptr) const;
    ErrorCode queryInfo(KeyInfo* info) const;

    // --- keys -------------------------------------------------------------------------------
    // Deletes `subkey` (a path below this key) and its values. Refused with 5 while it has
    // subkeys, and for a hive root; 2 when missing.
    ErrorCode deleteKey(std::string_view subkey);

  private:
    friend ErrorCode deleteTree(const Key& parent, std::string_view subkey);
    friend class ReadSnapshot;
    std::shared_ptr<Database> db_;
    std::int64_t id_ = 0;
    Access access_ = 0;
};

// While a ReadSnapshot lives, every read of the thread that made it, through any key of the
// process, sees the registry as it was when the snapshot began (one read transaction): a walk
// over many keys sees one state, and no key vanishes half-way because another process deleted
// it. Meanwhile other threads of the process wait at their next registry call, and writes from
// this thread are refused (5), so keep it short. Snapshots on one thread nest.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(const Key& key);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

    // 0 when the snapshot holds; otherwise reads go on, each seeing the latest state.
    ErrorCode error() const noexcept { return error_; }

  private:
    std::shared_ptr<Database> db_;
    ErrorCode error_ = 0;
};

// The type restriction error of the typed getters (Win32 ERROR_UNSUPPORTED_TYPE).
inline constexpr ErrorCode kUnsupportedType = 1630;

// Encoding helpers shared by the typed setters and the editor.
std::vector<std::uint8_t> encodeString(std::string_view value);
std::vector<std::uint8_t> encodeMultiString(const std::vector<std::string>& values);
std::vector<std::string> decodeMultiString(std::span<const std::uint8_t> data);
std::string decodeString(std::span<const std::uint8_t> data);

// The size in bytes that the data of a value has for a program that reads it as UTF-16 text, as
// the wide registry functions count it: for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ two bytes per
// UTF-16 unit of the stored text, terminators included (a character outside the BMP takes four);
// for the other types the stored byte count. Buffer limits given in bytes of wide data apply to
// this size, not to the stored UTF-8 size.
std::uint32_t wideDataSize(ValueType type, std::span<const std::uint8_t> data);

// Where the database lives for the current system root: <systemRoot>/registry.db.
std::string databasePath();

}  // namespace kova::registry
