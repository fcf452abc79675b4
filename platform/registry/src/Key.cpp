// Key handles: the rights a handle was opened with, the rules on names and sizes, and the typed
// value helpers, in front of the database's statements (Database.cpp).
#include <cstring>

#include "Database.h"
#include "Names.h"
#include "kova/registry.h"

namespace kova::registry {

namespace {

// What every call on a handle checks first: 6 for a closed (or inherited over fork) handle, 5
// when the handle was not opened for `needed`.
ErrorCode checkHandle(const std::shared_ptr<Database>& db, Access granted, Access needed) {
    if (!db || !db->usable()) return err::kInvalidHandle;
    // A `needed` of 0 passes for any usable handle, which is how open, create's hive path,
    // deleteKey, deleteTree and ReadSnapshot check only that the handle is live.
    return (granted & needed) == needed ? err::kSuccess : err::kAccessDenied;
}

// The rights a handle keeps; the view flags mean nothing here.
Access effective(Access access) {
    // Only the two view flags are cleared, so KEY_READ | KEY_WOW64_64KEY is kept as plain KEY_READ
    // and every other bit passes through unchanged.
    return access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
}

}  // namespace

Key::Key() noexcept = default;
Key::~Key() = default;
Key::Key(Key&& other) noexcept = default;
Key& Key::operator=(Key&& other) noexcept = default;

void Key::close() noexcept {
    // Dropping db_ releases this handle's share of the Database; with id_ and access_ zeroed the
    // Key looks default-constructed, and later calls get kInvalidHandle from checkHandle.
    db_.reset();
    id_ = 0;
    access_ = 0;
}

Key Key::root(Hive hive) {
    Key key;
    // hiveRootId gives 0 for a number that is no hive, and then the database is not opened at all.
    const std::int64_t id = detail::hiveRootId(hive);
    ErrorCode error = err::kSuccess;
    auto db = id ? Database::current(&error) : nullptr;
    // If the database cannot be opened, its error is dropped here and a closed Key is returned;
    // rootOf is where that error reaches callers.
    if (db) {
        key.db_ = std::move(db);
        key.id_ = id;
        // Root handles carry every right, so a subkey opened or created through them gets exactly
        // the access the caller asks for.
        key.access_ = KEY_ALL_ACCESS;
    }
    return key;
}

ErrorCode Key::open(const Key& parent, std::string_view subkey, Key* out, Access access) {
    if (!out) return err::kInvalidParameter;
    // The parent only has to be live; the new handle's rights come from `access` and are not
    // narrowed by the parent's own rights.
    if (const ErrorCode rc = checkHandle(parent.db_, parent.access_, 0); rc) return rc;
    std::vector<std::string_view> parts;
    if (const ErrorCode rc = detail::splitKeyPath(subkey, &parts); rc) return rc;
    std::int64_t id = 0;
    if (const ErrorCode rc = parent.db_->openKey(parent.id_, parts, &id); rc) return rc;
    // `out` is written only after openKey succeeded, so on any failure it keeps whatever it held
    // before.
    out->db_ = parent.db_;
    out->id_ = id;
    out->access_ = effective(access);
    return err::kSuccess;
}

ErrorCode Key::create(const Key& parent, std::string_view subkey, Key* out, bool* created,
                      Access access) {
    if (!out) return err::kInvalidParameter;
    // Unlike open, creating needs KEY_CREATE_SUB_KEY on the parent; `created` is passed through to
    // Database::createKey unchanged.
    if (const ErrorCode rc = checkHandle(parent.db_, parent.access_, KEY_CREATE_SUB_KEY); rc)
        return rc;
    std::vector<std::string_view> parts;
    if (const ErrorCode rc = detail::splitKeyPath(subkey, &parts); rc) return rc;
    std::int64_t id = 0;
    if (const ErrorCode rc = parent.db_->createKey(parent.id_, parts, &id, created); rc) return rc;
    out->db_ = parent.db_;
    out->id_ = id;
    out->access_ = effective(access);
    return err::kSuccess;
}

namespace {

// The hive overloads: the root handle of the current database, or why there is none.
ErrorCode rootOf(Hive hive, Key* root) {
    // An unknown hive number is reported as kInvalidHandle before the database is touched.
    if (!detail::hiveRootId(hive)) return err::kInvalidHandle;
    ErrorCode error = err::kSuccess;
    // Opening the database reports its own error (5 for a root the user may not read).
    if (!Database::current(&error)) return error;
    *root = Key::root(hive);
    // Key::root asks Database::current again; if that fails this time, root stays closed and the
    // result is kInvalidHandle.
    return root->isOpen() ? err::kSuccess : err::kInvalidHandle;
}

}  // namespace

ErrorCode Key::open(Hive hive, std::string_view subkey, Key* out, Access access) {
    Key root;
    if (const ErrorCode rc = rootOf(hive, &root); rc) return rc;
    // The temporary root is destroyed on return, but `out` holds its own shared_ptr to the same
    // Database.
    return open(root, subkey, out, access);
}

ErrorCode Key::create(Hive hive, std::string_view subkey, Key* out, bool* created, Access access) {
    Key root;
    if (const ErrorCode rc = rootOf(hive, &root); rc) return rc;
    return create(root, subkey, out, created, access);
}

ErrorCode Key::queryValue(std::string_view name, ValueType* type,
                          std::vector<std::uint8_t>* data) const {
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_QUERY_VALUE); rc) return rc;
    if (const ErrorCode rc = detail::checkValueName(name); rc) return rc;
    // The bytes are valid only during the callback, so they are copied into `data` there; `type`
    // and `data` may each be null.
    return db_->readValue(id_, name, [&](ValueType t, std::span<const std::uint8_t> bytes) {
        if (type) *type = t;
        if (data) data->assign(bytes.begin(), bytes.end());
    });
}

ErrorCode Key::queryValue(std::string_view name, ValueType* type, void* buffer,
                          std::uint32_t* size) const {
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_QUERY_VALUE); rc) return rc;
    if (const ErrorCode rc = detail::checkValueName(name); rc) return rc;
    // A null buffer with a size pointer is a size query: nothing is copied and *size becomes the
    // stored length.
    if (buffer && !size) return err::kInvalidParameter;
    ErrorCode result = err::kSuccess;
    const ErrorCode rc =
        db_->readValue(id_, name, [&](ValueType t, std::span<const std::uint8_t> bytes) {
            if (type) *type = t;
            const auto needed = static_cast<std::uint32_t>(bytes.size());
            if (buffer) {
                // Example: a 10-byte value with *size 4 gives kMoreData, leaves the buffer
                // untouched and sets *size to 10, so the caller can retry with enough room.
                if (*size < needed)
                    result = err::kMoreData;
                else if (needed)
                    std::memcpy(buffer, bytes.data(), needed);
            }
            if (size) *size = needed;
        });
    // An error from readValue itself (missing value, invalid handle) wins over kMoreData, which
    // only the callback can set.
    return rc ? rc : result;
}

ErrorCode Key::setValue(std::string_view name, ValueType type, const void* data,
                        std::uint32_t size) {
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_SET_VALUE); rc) return rc;
    if (const ErrorCode rc = detail::checkValueName(name); rc) return rc;
    // A null pointer with size 0 stores an empty value.
    if (!data && size) return err::kInvalidParameter;
    return db_->writeValue(
        id_, name, type,
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size));
}

namespace {

// Reads a value through `key` and hands its bytes to `convert` when its type is one of `types`.
template <typename Convert>
ErrorCode readTyped(const Key& key, std::string_view name, std::initializer_list<ValueType> types,
                    Convert&& convert) {
    ValueType type = REG_NONE;
    std::vector<std::uint8_t> bytes;
    // The vector overload of queryValue does the rights and name checks; a type that is not in
    // `types` gives kUnsupportedType and `convert` never runs.
    if (const ErrorCode rc = key.queryValue(name, &type, &bytes); rc) return rc;
    for (ValueType t : types)
        if (t == type) return convert(bytes);
    return kUnsupportedType;
}

}  // namespace

ErrorCode Key::getString(std::string_view name, std::string* out) const {
    return readTyped(*this, name, {REG_SZ, REG_EXPAND_SZ}, [&](const auto& bytes) {
        *out = decodeString(bytes);
        return err::kSuccess;
    });
}

ErrorCode Key::getDword(std::string_view name, std::uint32_t* out) const {
    return readTyped(*this, name, {REG_DWORD}, [&](const auto& bytes) -> ErrorCode {
        // A REG_DWORD of any size other than 4 is refused rather than padded or cut.
        if (bytes.size() != 4) return kUnsupportedType;
        *out = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 |
               static_cast<std::uint32_t>(bytes[3]) << 24;
        return err::kSuccess;
    });
}

ErrorCode Key::getMultiString(std::string_view name, std::vector<std::string>* out) const {
    return readTyped(*this, name, {REG_MULTI_SZ}, [&](const auto& bytes) {
        *out = decodeMultiString(bytes);
        return err::kSuccess;
    });
}

ErrorCode Key::getBinary(std::string_view name, std::vector<std::uint8_t>* out) const {
    // No type check: the stored bytes of a value of any type are returned.
    return queryValue(name, nullptr, out);
}

ErrorCode Key::setString(std::string_view name, std::string_view value, ValueType type) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return err::kInvalidParameter;
    // encodeString adds one NUL, so "abc" is stored as 4 bytes.
    const auto bytes = encodeString(value);
    return setValue(name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

ErrorCode Key::setDword(std::string_view name, std::uint32_t value) {
    // Little-endian, matching getDword: 0x01020304 is stored as 04 03 02 01.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return setValue(name, REG_DWORD, bytes, 4);
}

ErrorCode Key::setMultiString(std::string_view name, const std::vector<std::string>& values) {
    // An empty string inside the list would end it early when read back.
    for (const auto& v : values)
        if (v.empty() || v.find('\0') != std::string::npos) return err::kInvalidParameter;
    // {"a", "bc"} becomes a NUL bc NUL NUL, 6 bytes; an empty list becomes a single NUL.
    const auto bytes = encodeMultiString(values);
    return setValue(name, REG_MULTI_SZ, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

ErrorCode Key::setBinary(std::string_view name, std::span<const std::uint8_t> data) {
    return setValue(name, REG_BINARY, data.data(), static_cast<std::uint32_t>(data.size()));
}

ErrorCode Key::deleteValue(std::string_view name) {
    // Deleting a value needs the same right as writing one.
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_SET_VALUE); rc) return rc;
    if (const ErrorCode rc = detail::checkValueName(name); rc) return rc;
    return db_->removeValue(id_, name);
}

ErrorCode Key::enumKey(std::uint32_t index, std::string* name) const {
    // `name` is checked before the handle, so a null `name` gives kInvalidParameter even on a
    // closed handle.
    if (!name) return err::kInvalidParameter;
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_ENUMERATE_SUB_KEYS); rc) return rc;
    return db_->enumKey(id_, index, name);
}

ErrorCode Key::enumValue(std::uint32_t index, std::string* name, ValueType* type,
                         std::vector<std::uint8_t>* data) const {
    if (!name) return err::kInvalidParameter;
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_QUERY_VALUE); rc) return rc;
    return db_->enumValue(id_, index, name, type, data);
}

ErrorCode Key::queryInfo(KeyInfo* info) const {
    if (!info) return err::kInvalidParameter;
    // Key statistics need KEY_QUERY_VALUE, not KEY_ENUMERATE_SUB_KEYS.
    if (const ErrorCode rc = checkHandle(db_, access_, KEY_QUERY_VALUE); rc) return rc;
    return db_->queryInfo(id_, info);
}

ErrorCode Key::deleteKey(std::string_view subkey) {
    // Only a live handle is required here; no delete right is checked.
    if (const ErrorCode rc = checkHandle(db_, access_, 0); rc) return rc;
    std::vector<std::string_view> parts;
    if (const ErrorCode rc = detail::splitKeyPath(subkey, &parts); rc) return rc;
    return db_->deleteKey(id_, parts);
}

ReadSnapshot::ReadSnapshot(const Key& key) {
    error_ = checkHandle(key.db_, key.access_, 0);
    // beginSnapshot runs only for a live handle and stores nothing of its own on failure.
    if (error_ == err::kSuccess) error_ = key.db_->beginSnapshot();
    // db_ is set only after beginSnapshot succeeded, so the destructor ends exactly the snapshots
    // that began, keeping the one-begin-one-end pairing on this thread.
    if (error_ == err::kSuccess) db_ = key.db_;
}

ReadSnapshot::~ReadSnapshot() {
    if (db_) db_->endSnapshot();
}

ErrorCode deleteTree(const Key& parent, std::string_view subkey) {
    if (const ErrorCode rc = checkHandle(parent.db_, parent.access_, 0); rc) return rc;
    std::vector<std::string_view> parts;
    if (const ErrorCode rc = detail::splitKeyPath(subkey, &parts); rc) return rc;
    return parent.db_->deleteTree(parent.id_, parts);
}

}  // namespace kova::registry
