// The registry database: opening it for the current system root, its tables, and every statement
// the registry runs, with the busy handling that lets several processes write at once.
// Not here: access rights of handles and the rules on names (Key.cpp, Names.cpp).
#include "Database.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Names.h"
#include "kova/fs.h"

namespace kova::registry {

namespace {

// Internal result meaning "the database is locked by another process: run it again".
constexpr ErrorCode kRetry = 0xFFFFFFFFu;

// How long a call keeps retrying against writers of other processes before it gives up. Long on
// purpose: a registry write must not fail because another process was busy.
constexpr auto kBusyDeadline = std::chrono::minutes(2);
// SQLite's own busy handler waits up to this many milliseconds inside a single call before it
// returns SQLITE_BUSY. untilNotBusy then runs the whole attempt again on top of that wait, until
// kBusyDeadline.
constexpr int kBusyTimeoutMs = 5000;

// The fork handler registered in current() increments this in every child after fork(). Each
// Database records the value it was opened under, so a mismatch tells it that its connection came
// from a parent process.
std::atomic<std::uint64_t> gForkGeneration{0};

// Connections inherited over fork() belong to the parent: they are never used or closed in the
// child, only kept reachable here.
std::vector<sqlite3*>& orphans() {
    // The list is allocated once and never freed. It stays reachable at exit, even while static
    // objects are being destroyed.
    static auto* list = new std::vector<sqlite3*>;
    return *list;
}

// Only the primary result code (the low byte) is examined, so extended codes map with their
// family. For example, SQLITE_BUSY_SNAPSHOT (517 = 0x205, low byte 5) becomes kRetry, and
// SQLITE_IOERR_READ (266, low byte 10) falls to the default.
ErrorCode fromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return err::kSuccess;
        // Lock conflicts become kRetry, which untilNotBusy treats as "run the attempt again".
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kRetry;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return err::kAccessDenied;
        case SQLITE_NOMEM:
            return err::kNotEnoughMemory;
        case SQLITE_TOOBIG:
            return err::kInvalidParameter;
        default:
            return kRegistryIoFailed;
    }
}

// Resets a cached statement when the scope that used it ends.
class Use {
  public:
    // The destructor resets the statement, so the cached persistent statement can be stepped again
    // and any read it holds ends. Reset keeps old bindings, but every user below binds all
    // parameters again before stepping.
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    ~Use() { sqlite3_reset(s_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* operator*() const { return s_; }

  private:
    sqlite3_stmt* s_;
};

// With SQLITE_STATIC, SQLite does not copy the text. The view must outlive the step, which holds
// because each Use guard resets the statement before the caller's strings go away.
void bindText(sqlite3_stmt* s, int index, std::string_view text) {
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    sqlite3_bind_text(s, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

// An empty span binds a zero-length blob instead of a NULL pointer, which SQLite would store as
// NULL and the NOT NULL data column would reject.
void bindBlob(sqlite3_stmt* s, int index, std::span<const std::uint8_t> data) {
    if (data.empty())
        sqlite3_bind_zeroblob(s, index, 0);
    else
        sqlite3_bind_blob(s, index, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
}

// The span points into SQLite's buffer and is valid only until the statement is stepped again or
// reset. A zero-length blob comes back as a null pointer and yields an empty span. The blob is
// fetched before its byte count, as SQLite requires.
std::span<const std::uint8_t> columnBlob(sqlite3_stmt* s, int column) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
    const int n = sqlite3_column_bytes(s, column);
    return p ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n))
             : std::span<const std::uint8_t>();
}

// The text is copied, so it outlives the reset. Its length comes from sqlite3_column_bytes, taken
// after sqlite3_column_text so that it counts the UTF-8 form.
std::string columnText(sqlite3_stmt* s, int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
             : std::string();
}

// Runs `attempt` again while it reports kRetry, up to the deadline.
template <typename F>
ErrorCode untilNotBusy(F&& attempt) {
    // The deadline is fixed before the first attempt. Sleeps therefore add up to at most about two
    // minutes, plus the time the last attempt takes.
    const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
    auto pause = std::chrono::microseconds(100);
    while (true) {
        const ErrorCode rc = attempt();
        if (rc != kRetry) return rc;
        // Once the deadline passes, the busy state is reported as an I/O failure, so kRetry never
        // leaves this function.
        if (std::chrono::steady_clock::now() >= deadline) return kRegistryIoFailed;
        std::this_thread::sleep_for(pause);
        // The wait doubles from 100 µs and is capped at 20 ms: 100, 200, 400, …, 12800 µs, then
        // 20000 µs for every later wait.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

// Keys form a tree through parent; hive roots have parent 0 and the fixed ids inserted by
// ensureSchema. NOCASE makes UNIQUE and the name lookups treat names differing only in ASCII case
// as one. AUTOINCREMENT keeps the ids of deleted rows from being handed out again. The vals index
// serves enumeration in id order.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    hive INTEGER NOT NULL,
    UNIQUE(parent, name));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key_id INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key_id, name));
CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key_id, id);
)sql";

constexpr int kSchemaVersion = 1;

// Whether the database's WAL file holds pages (commits not yet copied into the database file).
bool walHoldsData(const std::string& path) {
    // If stat fails (no WAL file), this yields false.
    struct stat st {};
    return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// Whether this process may write the database and make its WAL files: then a failure to open it
// is no matter of rights, and reading it as an unchanging file would hide that failure.
bool mayCreateWalFiles(const std::string& path) {
    // A bare file name has an empty parent, so "." is checked instead. SQLite creates the -wal and
    // -shm files beside the database, so write and search rights on the folder are needed as well
    // as write rights on the file.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return ::access(path.c_str(), W_OK) == 0 &&
           ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// The URI that opens `path` as an immutable file (no locks, no WAL), with the characters that
// mean something in a URI escaped.
std::string immutableUri(const std::string& path) {
    // Only '%', '?' and '#' are escaped. For example, "/srv/a?b.db" becomes
    // "file:/srv/a%3Fb.db?immutable=1".
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            // "%%%02X" writes '%' and two hex digits, so three characters plus the terminator fill
            // escaped[4].
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

// This holds the process-wide connection, along with the KOVA_ROOT value and fork generation it
// was last checked against. Every field is read and written only under mutex.
struct CurrentDatabase {
    std::mutex mutex;
    bool envSet = false;
    std::string env;
    std::uint64_t generation = 0;
    std::shared_ptr<Database> db;
};

CurrentDatabase& currentDatabase() {
    static auto* c = new CurrentDatabase;  // outlives every static Key of the process
    return *c;
}

}  // namespace

// current() computes this path only when its quick check on the environment and fork generation
// fails.
std::string databasePath() {
    return (kova::fs::systemRoot() / "registry.db").string();
}

// On the quick path the cached connection is reused when neither the fork generation nor KOVA_ROOT
// changed and the file still checks out. Callers that already hold an older shared_ptr keep that
// connection until they release it.
std::shared_ptr<Database> Database::current(ErrorCode* error) {
    static std::once_flag atfork;
    std::call_once(
        atfork, [] { ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); }); });
    auto& c = currentDatabase();
    std::lock_guard lock(c.mutex);
    // The variable's value, not the resulting path, is compared on the quick path, so an unchanged
    // environment avoids computing databasePath().
    const char* env = std::getenv("KOVA_ROOT");
    const std::uint64_t generation = gForkGeneration.load();
    if (c.db && c.generation == generation && c.envSet == (env != nullptr) &&
        (!env || c.env == env) && c.db->stillValid()) {
        *error = err::kSuccess;
        return c.db;
    }
    const std::string path = databasePath();
    // If KOVA_ROOT changed but resolves to the same, still valid path, the connection is kept and
    // only the recorded environment is updated below.
    if (!c.db || c.generation != generation || c.db->path_ != path || !c.db->stillValid()) {
        std::shared_ptr<Database> db(new Database);
        // On failure nothing in the cache is updated, so the next call checks and tries again.
        if (const ErrorCode rc = db->open(path); rc != err::kSuccess) {
            *error = rc;
            return nullptr;
        }
        c.db = std::move(db);
    }
    c.envSet = env != nullptr;
    c.env = env ? env : "";
    c.generation = generation;
    *error = err::kSuccess;
    return c.db;
}

bool Database::usable() const noexcept {
    // This is false in a child after fork(), for connections opened in the parent.
    return forkGeneration_ == gForkGeneration.load();
}

// A matching device and inode mean the file at path_ was not replaced, for instance by a restore
// through rename. An immutable open also goes stale as soon as a WAL file holds pages it would not
// see.
bool Database::stillValid() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ &&
           !(immutable_ && walHoldsData(path_));
}

Database::~Database() {
    if (!db_) return;
    // A connection opened before a fork is neither finalized nor closed in the child. It is parked
    // in orphans() instead.
    if (!usable()) {
        orphans().push_back(db_);
        return;
    }
    disconnect();
}

// The fallbacks are read-write with create, then read-only, then immutable. When all of them fail,
// the read-write attempt's error is returned.
ErrorCode Database::open(const std::string& path) {
    path_ = path;
    // This is recorded before connecting, so usable() can later detect a fork.
    forkGeneration_ = gForkGeneration.load();
    const ErrorCode rc = connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A user without write rights on the root may still read the registry.
    if (rc != err::kSuccess && connect(path, SQLITE_OPEN_READONLY) != err::kSuccess) {
        // Reading a WAL database takes its -shm file, which nobody can create on a read-only
        // mount, nor a reader without write rights on the root when the last writer removed it
        // (a checkpointed database, a restored backup). With no WAL data the database file is
        // the whole registry: read it as a file nobody changes until a writer makes a WAL again
        // (stillValid() then has the connection opened anew).
        if (mayCreateWalFiles(path) || walHoldsData(path) ||
            connect(immutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) != err::kSuccess)
            return rc;
        // This makes stillValid() fail once a WAL appears, so current() reopens the database
        // normally.
        immutable_ = true;
    }
    // device_ and inode_ feed stillValid(). If stat fails, they are left as they were.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return err::kSuccess;
}

ErrorCode Database::connect(const std::string& name, int flags) {
    // Each attempt starts with no connection, so a failed read-write attempt leaves nothing behind
    // for the read-only one.
    disconnect();
    // NOMUTEX turns off SQLite's per-connection mutex. The public methods below serialize access
    // themselves through mutex_.
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even when it fails. The OS error is read from
        // that handle before it is closed: EACCES or EPERM becomes kAccessDenied, anything else
        // kRegistryIoFailed.
        const int sysErr = db_ ? sqlite3_system_errno(db_) : 0;
        disconnect();
        return sysErr == EACCES || sysErr == EPERM ? err::kAccessDenied : kRegistryIoFailed;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The schema must exist before prepareAll, because the cached statements name its tables. Any
    // failure closes the connection again.
    ErrorCode e = ensureSchema();
    if (e == err::kSuccess) e = prepareAll();
    if (e != err::kSuccess) disconnect();
    return e;
}

void Database::disconnect() {
    // Every statement is finalized before sqlite3_close, which otherwise returns SQLITE_BUSY and
    // leaves the connection open. Finalizing or closing a null pointer is a no-op, so this also
    // works on a Database that was never connected.
    for (sqlite3_stmt* s :
         {st_.begin,           st_.commit,       st_.rollback,         st_.dataVersion,
          st_.keyRow,          st_.childId,      st_.insertKey,        st_.hasChildren,
          st_.deleteKeyValues, st_.deleteKeyRow, st_.deleteTreeValues, st_.deleteTreeKeys,
          st_.selectValue,     st_.upsertValue,  st_.deleteValue,      st_.keyAt,
          st_.keyAfter,        st_.valueAt,      st_.valueAfter,       st_.keyStats,
          st_.valueStats})
        sqlite3_finalize(s);
    // Clearing the slots keeps a later disconnect from finalizing the same statements twice.
    st_ = Statements{};
    sqlite3_close(db_);
    db_ = nullptr;
}

ErrorCode Database::ensureSchema() {
    auto exec = [this](const char* sql) {
        return fromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
    };
    // Not kept in the file: full sync so that a commit survives a power cut, not only a crash.
    if (const ErrorCode e = untilNotBusy([&] { return exec("PRAGMA synchronous=FULL"); }); e)
        return e;
    int version = 0;
    const ErrorCode e = untilNotBusy([&] {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) version = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return fromSqlite(rc);
    });
    if (e) return e;
    // An up-to-date file needs no writes at all, which lets read-only and immutable connections
    // through. WAL mode is stored in the file, so it too is set only during first setup.
    if (version >= kSchemaVersion) return err::kSuccess;

    if (const ErrorCode w = untilNotBusy([&] { return exec("PRAGMA journal_mode=WAL"); }); w)
        return w;
    return untilNotBusy([&]() -> ErrorCode {
        // BEGIN IMMEDIATE takes the write lock before any change. A busy state surfaces here,
        // before anything is written, and the whole attempt can run again.
        if (const ErrorCode b = exec("BEGIN IMMEDIATE"); b) return b;
        // If another process sets up the same file at the same time, IF NOT EXISTS and INSERT OR
        // IGNORE turn its repeated work into no-ops.
        ErrorCode rc = exec(kSchema);
        // Each hive root gets its fixed id from hiveRootId and parent 0. An existing root row is
        // kept as it is.
        for (Hive hive : detail::kAllHives) {
            if (rc) break;
            sqlite3_stmt* s = nullptr;
            rc = fromSqlite(sqlite3_prepare_v2(
                db_, "INSERT OR IGNORE INTO keys(id, parent, name, hive) VALUES(?1, 0, ?2, ?3)", -1,
                &s, nullptr));
            if (!rc) {
                sqlite3_bind_int64(s, 1, detail::hiveRootId(hive));
                bindText(s, 2, hiveName(hive));
                sqlite3_bind_int64(s, 3, hive);
                rc = fromSqlite(sqlite3_step(s));
            }
            sqlite3_finalize(s);
        }
        // user_version is written inside the transaction, so it becomes 1 only together with the
        // tables and roots.
        if (!rc) rc = exec("PRAGMA user_version=1");
        if (!rc) rc = exec("COMMIT");
        // Any failure, including a busy COMMIT, rolls back, so the next attempt starts outside a
        // transaction.
        if (rc) exec("ROLLBACK");
        return rc;
    });
}

ErrorCode Database::prepareAll() {
    // deleteTreeValues seeds the recursion with the key itself, while deleteTreeKeys seeds it with
    // the key's children, so the key's own row survives. keyStats measures names with CAST AS
    // BLOB, which counts UTF-8 bytes, not characters: "Größe" counts 7, not 5.
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&st_.begin, "BEGIN IMMEDIATE"},
        {&st_.commit, "COMMIT"},
        {&st_.rollback, "ROLLBACK"},
        {&st_.dataVersion, "PRAGMA data_version"},
        {&st_.keyRow, "SELECT hive FROM keys WHERE id = ?1"},
        {&st_.childId, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2"},
        {&st_.insertKey, "INSERT INTO keys(parent, name, hive) VALUES(?1, ?2, ?3)"},
        {&st_.hasChildren, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
        {&st_.deleteKeyValues, "DELETE FROM vals WHERE key_id = ?1"},
        {&st_.deleteKeyRow, "DELETE FROM keys WHERE id = ?1"},
        {&st_.deleteTreeValues,
         "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
         "DELETE FROM vals WHERE key_id IN sub"},
        {&st_.deleteTreeKeys,
         "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
         "DELETE FROM keys WHERE id IN sub"},
        {&st_.selectValue, "SELECT type, data FROM vals WHERE key_id = ?1 AND name = ?2"},
        {&st_.upsertValue,
         "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
         "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, data = excluded.data"},
        {&st_.deleteValue, "DELETE FROM vals WHERE key_id = ?1 AND name = ?2"},
        {&st_.keyAt, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"},
        {&st_.keyAfter,
         "SELECT name FROM keys WHERE parent = ?1 AND name > ?2 ORDER BY name LIMIT 1"},
        {&st_.valueAt,
         "SELECT id, name, type, data FROM vals WHERE key_id = ?1 ORDER BY id LIMIT 1 OFFSET ?2"},
        {&st_.valueAfter,
         "SELECT id, name, type, data FROM vals WHERE key_id = ?1 AND id > ?2 ORDER BY id "
         "LIMIT 1"},
        {&st_.keyStats,
         "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0) FROM keys "
         "WHERE parent = ?1"},
        {&st_.valueStats,
         "SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0), "
         "ifnull(max(length(data)), 0) FROM vals WHERE key_id = ?1"},
    };
    for (const auto& [slot, sql] : statements) {
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr);
        // A busy state while preparing becomes an I/O failure, because connect does not retry
        // prepareAll.
        if (rc != SQLITE_OK) return fromSqlite(rc) == kRetry ? kRegistryIoFailed : fromSqlite(rc);
    }
    return err::kSuccess;
}

// The body runs inside BEGIN IMMEDIATE and, on any busy error, is run again from the start. It
// must therefore tolerate several runs and write its outputs only on its success path, as the
// callers below do. Inside a snapshot the connection already has a read transaction open, so
// writes are refused.
ErrorCode Database::writeTransaction(const std::function<ErrorCode()>& body) {
    if (snapshotDepth_ > 0) return err::kAccessDenied;  // a snapshot only reads
    return untilNotBusy([&]() -> ErrorCode {
        {
            Use begin(st_.begin);
            // The inner scope resets BEGIN before the body runs.
            if (const ErrorCode rc = fromSqlite(sqlite3_step(*begin)); rc) return rc;
        }
        ErrorCode rc = body();
        if (rc == err::kSuccess) {
            Use commit(st_.commit);
            // A busy COMMIT yields kRetry. The transaction is then rolled back and the whole body
            // runs again.
            rc = fromSqlite(sqlite3_step(st_.commit));
        }
        // The rollback runs only while a transaction is still open, since SQLite may already have
        // ended it on some errors.
        if (rc != err::kSuccess && sqlite3_get_autocommit(db_) == 0) {
            Use rollback(st_.rollback);
            sqlite3_step(st_.rollback);
        }
        return rc;
    });
}

ErrorCode Database::keyExists(std::int64_t key, bool* exists, std::int64_t* hive) {
    Use s(st_.keyRow);
    sqlite3_bind_int64(*s, 1, key);
    const int rc = sqlite3_step(*s);
    *exists = rc == SQLITE_ROW;
    if (*exists && hive) *hive = sqlite3_column_int64(*s, 0);
    return fromSqlite(rc);
}

// A lookup below `key` found nothing: 2 while `key` exists, 1018 once it was deleted.
ErrorCode Database::missingOrDeleted(std::int64_t key) {
    bool exists = false;
    if (const ErrorCode rc = keyExists(key, &exists); rc) return rc;
    return exists ? err::kFileNotFound : err::kKeyDeleted;
}

ErrorCode Database::resolve(std::int64_t parent, Parts path, std::int64_t* id) {
    std::int64_t at = parent;
    // With an empty path the parent itself is the result, so it must still exist.
    if (path.empty()) {
        bool exists = false;
        if (const ErrorCode rc = keyExists(at, &exists); rc) return rc;
        if (!exists) return err::kKeyDeleted;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        Use s(st_.childId);
        sqlite3_bind_int64(*s, 1, at);
        bindText(*s, 2, path[i]);
        const int rc = sqlite3_step(*s);
        // Only a miss on the first part can stem from a deleted parent; later parts sit below a
        // key just found. For example, path {"A"} below a deleted key 7 gives kKeyDeleted, while
        // {"A","B"} with A present and B absent gives kFileNotFound.
        if (rc == SQLITE_DONE) return i == 0 ? missingOrDeleted(parent) : err::kFileNotFound;
        if (rc != SQLITE_ROW) return fromSqlite(rc);
        at = sqlite3_column_int64(*s, 0);
    }
    *id = at;
    return err::kSuccess;
}

ErrorCode Database::openKey(std::int64_t parent, Parts path, std::int64_t* id) {
    std::lock_guard lock(mutex_);
    // On a busy state the whole walk restarts from parent.
    return untilNotBusy([&] { return resolve(parent, path, id); });
}

ErrorCode Database::createKey(std::int64_t parent, Parts path, std::int64_t* id, bool* created) {
    std::lock_guard lock(mutex_);
    return writeTransaction([&]() -> ErrorCode {
        std::int64_t hive = 0;
        bool exists = false;
        // The parent's hive is read once, and every key created below it takes that hive.
        if (const ErrorCode rc = keyExists(parent, &exists, &hive); rc) return rc;
        if (!exists) return err::kKeyDeleted;
        std::int64_t at = parent;
        bool made = false;
        for (std::string_view part : path) {
            {
                Use s(st_.childId);
                sqlite3_bind_int64(*s, 1, at);
                bindText(*s, 2, part);
                const int rc = sqlite3_step(*s);
                if (rc == SQLITE_ROW) {
                    at = sqlite3_column_int64(*s, 0);
                    // created reports only whether the last part was new. With A existing and B
                    // missing, path {"A","B"} creates B and reports true. An empty path returns
                    // the parent and reports false.
                    made = false;
                    continue;
                }
                if (rc != SQLITE_DONE) return fromSqlite(rc);
            }
            Use ins(st_.insertKey);
            sqlite3_bind_int64(*ins, 1, at);
            bindText(*ins, 2, part);
            sqlite3_bind_int64(*ins, 3, hive);
            if (const ErrorCode rc = fromSqlite(sqlite3_step(*ins)); rc) return rc;
            // This is the id just assigned to the inserted row. mutex_ keeps other threads on this
            // connection from inserting in between.
            at = sqlite3_last_insert_rowid(db_);
            made = true;
        }
        *id = at;
        if (created) *created = made;
        return err::kSuccess;
    });
}

ErrorCode Database::deleteKey(std::int64_t parent, Parts path) {
    std::lock_guard lock(mutex_);
    return writeTransaction([&]() -> ErrorCode {
        std::int64_t id = 0;
        if (const ErrorCode rc = resolve(parent, path, &id); rc) return rc;
        // Hive roots and keys that still have subkeys cannot be deleted this way. An empty path
        // targets the parent itself.
        if (detail::isHiveRoot(id)) return err::kAccessDenied;
        {
            Use s(st_.hasChildren);
            sqlite3_bind_int64(*s, 1, id);
            const int rc = sqlite3_step(*s);
            if (rc == SQLITE_ROW) return err::kAccessDenied;
            if (rc != SQLITE_DONE) return fromSqlite(rc);
        }
        // The key's values go before its row, in the same transaction.
        for (sqlite3_stmt* stmt : {st_.deleteKeyValues, st_.deleteKeyRow}) {
            Use s(stmt);
            sqlite3_bind_int64(*s, 1, id);
            if (const ErrorCode rc = fromSqlite(sqlite3_step(*s)); rc) return rc;
        }
        return err::kSuccess;
    });
}

ErrorCode Database::deleteTree(std::int64_t parent, Parts path) {
    std::lock_guard lock(mutex_);
    return writeTransaction([&]() -> ErrorCode {
        std::int64_t id = 0;
        if (const ErrorCode rc = resolve(parent, path, &id); rc) return rc;
        std::vector<sqlite3_stmt*> steps = {st_.deleteTreeValues, st_.deleteTreeKeys};
        // With an empty path, the parent loses its values and whole subtree but its own row stays.
        // With {"A"}, A itself is deleted too.
        if (!path.empty()) steps.push_back(st_.deleteKeyRow);
        for (sqlite3_stmt* stmt : steps) {
            Use s(stmt);
            sqlite3_bind_int64(*s, 1, id);
            if (const ErrorCode rc = fromSqlite(sqlite3_step(*s)); rc) return rc;
        }
        return err::kSuccess;
    });
}

ErrorCode Database::readValueOnce(std::int64_t key, std::string_view name, const ValueSink& use) {
    Use s(st_.selectValue);
    sqlite3_bind_int64(*s, 1, key);
    bindText(*s, 2, name);
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_ROW) {
        // The sink sees data that lives in SQLite's buffer only during this call. It must copy
        // anything it keeps.
        use(static_cast<ValueType>(sqlite3_column_int64(*s, 0)), columnBlob(*s, 1));
        return err::kSuccess;
    }
    if (rc != SQLITE_DONE) return fromSqlite(rc);
    return missingOrDeleted(key);
}

ErrorCode Database::readValue(std::int64_t key, std::string_view name, const ValueSink& use) {
    std::lock_guard lock(mutex_);
    // The first try runs without untilNotBusy, so the deadline clock starts only once a lock
    // conflict has actually occurred.
    const ErrorCode rc = readValueOnce(key, name, use);
    if (rc != kRetry) return rc;
    return untilNotBusy([&] { return readValueOnce(key, name, use); });
}

ErrorCode Database::writeValue(std::int64_t key, std::string_view name, ValueType type,
                               std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // The upsert updates a matching row in place, so a rewritten value keeps its id and
    // enumeration position, while a new name goes to the end.
    return writeTransaction([&]() -> ErrorCode {
        bool exists = false;
        if (const ErrorCode rc = keyExists(key, &exists); rc) return rc;
        if (!exists) return err::kKeyDeleted;
        Use s(st_.upsertValue);
        sqlite3_bind_int64(*s, 1, key);
        bindText(*s, 2, name);
        sqlite3_bind_int64(*s, 3, type);
        bindBlob(*s, 4, data);
        return fromSqlite(sqlite3_step(*s));
    });
}

ErrorCode Database::removeValue(std::int64_t key, std::string_view name) {
    std::lock_guard lock(mutex_);
    return writeTransaction([&]() -> ErrorCode {
        {
            Use s(st_.deleteValue);
            sqlite3_bind_int64(*s, 1, key);
            bindText(*s, 2, name);
            if (const ErrorCode rc = fromSqlite(sqlite3_step(*s)); rc) return rc;
        }
        // sqlite3_changes counts rows removed by the DELETE just run. Zero rows means either the
        // value or the key is missing, which missingOrDeleted tells apart.
        return sqlite3_changes(db_) > 0 ? err::kSuccess : missingOrDeleted(key);
    });
}

// A successful call leaves mutex_ locked until the matching endSnapshot, so other threads using
// this Database wait for the whole snapshot. Only the outermost call opens the read transaction.
ErrorCode Database::beginSnapshot() {
    mutex_.lock();
    if (snapshotDepth_ > 0) {
        ++snapshotDepth_;
        return err::kSuccess;
    }
    const ErrorCode rc = untilNotBusy([&]() -> ErrorCode {
        if (const ErrorCode b = fromSqlite(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr)))
            return b;
        // The transaction's snapshot is taken at its first read.
        bool exists = false;
        // ensureSchema inserts the kLocalMachine root row, so this read finds it in any set-up
        // database. On failure the transaction is rolled back before the retry.
        const ErrorCode r = keyExists(detail::hiveRootId(kLocalMachine), &exists);
        if (r != err::kSuccess) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return r;
    });
    // On failure the lock is released and the depth stays 0, so no endSnapshot is due.
    if (rc != err::kSuccess) {
        mutex_.unlock();
        return rc;
    }
    snapshotDepth_ = 1;
    return err::kSuccess;
}

void Database::endSnapshot() {
    // Committing a transaction that only read just ends it and releases its snapshot.
    if (--snapshotDepth_ == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    mutex_.unlock();
}

// data_version changes only when another connection commits, and total_changes64 counts this
// connection's own changes. Together they tell whether anything changed since a cursor was stored.
Database::Stamp Database::stamp() {
    Stamp now;
    Use s(st_.dataVersion);
    if (sqlite3_step(*s) == SQLITE_ROW) now.dataVersion = sqlite3_column_int64(*s, 0);
    now.ownChanges = sqlite3_total_changes64(db_);
    return now;
}

const Database::Cursor* Database::findCursor(const std::array<Cursor, 8>& cursors, std::int64_t key,
                                             std::uint32_t index, const Stamp& now) const {
    // Index 0 always queries from scratch, and a negative dataVersion means the stamp is unknown.
    // A cursor is used only for the index directly after the stored one, under an unchanged stamp.
    if (index == 0 || now.dataVersion < 0) return nullptr;
    for (const Cursor& c : cursors)
        if (c.key == key && c.index + 1 == index && c.stamp == now) return &c;
    return nullptr;
}

void Database::keepCursor(std::array<Cursor, 8>& cursors, const Cursor& c) {
    // Each key keeps at most one slot.
    for (Cursor& slot : cursors)
        if (slot.key == c.key) {
            slot = c;
            return;
        }
    // A key not yet present takes the next of the 8 slots in turn; a ninth distinct key overwrites
    // the slot used eight keys earlier.
    cursors[nextCursor_++ % cursors.size()] = c;
}

ErrorCode Database::enumKey(std::int64_t key, std::uint32_t index, std::string* name) {
    std::lock_guard lock(mutex_);
    return untilNotBusy([&]() -> ErrorCode {
        const Stamp now = stamp();
        const Cursor* from = findCursor(keyCursors_, key, index, now);
        // With a cursor, the query asks for the first name after the last one returned instead of
        // skipping index rows with OFFSET. For example, after enumKey(k, 0) returned "Alpha",
        // enumKey(k, 1) looks for name > "Alpha" in NOCASE order.
        Use s(from ? st_.keyAfter : st_.keyAt);
        sqlite3_bind_int64(*s, 1, key);
        if (from)
            bindText(*s, 2, from->lastName);
        else
            sqlite3_bind_int64(*s, 2, index);
        const int rc = sqlite3_step(*s);
        if (rc == SQLITE_DONE) {
            const ErrorCode missing = missingOrDeleted(key);
            // Running past the end gives kNoMoreItems while the key exists, and kKeyDeleted once
            // it is gone.
            return missing == err::kFileNotFound ? err::kNoMoreItems : missing;
        }
        if (rc != SQLITE_ROW) return fromSqlite(rc);
        *name = columnText(*s, 0);
        keepCursor(keyCursors_, Cursor{key, index, 0, *name, now});
        return err::kSuccess;
    });
}

ErrorCode Database::enumValue(std::int64_t key, std::uint32_t index, std::string* name,
                              ValueType* type, std::vector<std::uint8_t>* data) {
    std::lock_guard lock(mutex_);
    return untilNotBusy([&]() -> ErrorCode {
        const Stamp now = stamp();
        const Cursor* from = findCursor(valueCursors_, key, index, now);
        Use s(from ? st_.valueAfter : st_.valueAt);
        sqlite3_bind_int64(*s, 1, key);
        // Values are walked in id order. The cursor holds the last row's id, so the next index
        // continues with id > lastRow.
        sqlite3_bind_int64(*s, 2, from ? from->lastRow : index);
        const int rc = sqlite3_step(*s);
        if (rc == SQLITE_DONE) {
            const ErrorCode missing = missingOrDeleted(key);
            return missing == err::kFileNotFound ? err::kNoMoreItems : missing;
        }
        if (rc != SQLITE_ROW) return fromSqlite(rc);
        const std::int64_t row = sqlite3_column_int64(*s, 0);
        // name, type and data are each optional and skipped when null.
        if (name) *name = columnText(*s, 1);
        if (type) *type = static_cast<ValueType>(sqlite3_column_int64(*s, 2));
        if (data) {
            const auto bytes = columnBlob(*s, 3);
            data->assign(bytes.begin(), bytes.end());
        }
        keepCursor(valueCursors_, Cursor{key, index, row, {}, now});
        return err::kSuccess;
    });
}

ErrorCode Database::queryInfo(std::int64_t key, KeyInfo* info) {
    std::lock_guard lock(mutex_);
    return untilNotBusy([&]() -> ErrorCode {
        bool exists = false;
        // Existence is checked first, so a deleted key reports kKeyDeleted instead of zero counts.
        if (const ErrorCode rc = keyExists(key, &exists); rc) return rc;
        if (!exists) return err::kKeyDeleted;
        KeyInfo out;
        {
            Use s(st_.keyStats);
            sqlite3_bind_int64(*s, 1, key);
            const int rc = sqlite3_step(*s);
            if (rc != SQLITE_ROW) return fromSqlite(rc);
            out.subKeys = static_cast<std::uint32_t>(sqlite3_column_int64(*s, 0));
            // Lengths are byte lengths of UTF-8 names, with 0 when the key has no subkeys.
            out.maxSubKeyLength = static_cast<std::uint32_t>(sqlite3_column_int64(*s, 1));
        }
        Use s(st_.valueStats);
        sqlite3_bind_int64(*s, 1, key);
        const int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) return fromSqlite(rc);
        out.values = static_cast<std::uint32_t>(sqlite3_column_int64(*s, 0));
        out.maxValueNameLength = static_cast<std::uint32_t>(sqlite3_column_int64(*s, 1));
        // This is the longest value data in bytes, with 0 when the key has no values.
        out.maxValueLength = static_cast<std::uint32_t>(sqlite3_column_int64(*s, 2));
        *info = out;
        return err::kSuccess;
    });
}

}  // namespace kova::registry
