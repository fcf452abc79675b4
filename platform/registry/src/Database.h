// The process's connection to the registry database and every SQL statement the registry runs.
// Not here: handle rights, name rules and the typed value helpers (Key.cpp, Names.cpp).
//
// Thread safety: one Database is shared by every Key of the process that was opened while the
// system root named it; all of its members are guarded by mutex_.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kova/registry.h"

namespace kova::registry {

class Database {
  public:
    // The database of the current system root, opened (and its tables made) on first use and
    // opened again when KOVA_ROOT names another root or after fork(). nullptr with `*error` set
    // when it cannot be opened.
    static std::shared_ptr<Database> current(ErrorCode* error);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // False in a child process for a connection its parent opened.
    bool usable() const noexcept;

    // Whether the file at the path is still the one this connection opened (someone may have
    // deleted or replaced the database, or a new root may reuse the path), and a connection that
    // reads the file as it stands (see open()) is still enough: no writer has made a WAL since.
    bool stillValid() const;

    using Parts = std::span<const std::string_view>;

    // Keys below `parent` by path; 2 when a level is missing, 1018 when `parent` is gone.
    ErrorCode openKey(std::int64_t parent, Parts path, std::int64_t* id);
    ErrorCode createKey(std::int64_t parent, Parts path, std::int64_t* id, bool* created);
    ErrorCode deleteKey(std::int64_t parent, Parts path);
    ErrorCode deleteTree(std::int64_t parent, Parts path);

    // Calls `use` with the value's type and stored bytes, which are valid only during the call.
    using ValueSink = std::function<void(ValueType type, std::span<const std::uint8_t> data)>;
    ErrorCode readValue(std::int64_t key, std::string_view name, const ValueSink& use);

    ErrorCode writeValue(std::int64_t key, std::string_view name, ValueType type,
                         std::span<const std::uint8_t> data);
    ErrorCode removeValue(std::int64_t key, std::string_view name);

    ErrorCode enumKey(std::int64_t key, std::uint32_t index, std::string* name);
    ErrorCode enumValue(std::int64_t key, std::uint32_t index, std::string* name, ValueType* type,
                        std::vector<std::uint8_t>* data);
    ErrorCode queryInfo(std::int64_t key, KeyInfo* info);

    // One read transaction for every call of the calling thread until endSnapshot(); other
    // threads of the process wait for it to end, writes from the calling thread are refused (5).
    // Every successful beginSnapshot() is paired with one endSnapshot() on the same thread.
    ErrorCode beginSnapshot();
    void endSnapshot();

  private:
    Database() = default;
    // Opens the connection: read and write where the caller may, read-only otherwise, and where
    // not even that works (no right to create the WAL's files, a read-only mount) as a file that
    // nobody changes, provided its WAL holds nothing that reading it alone would miss.
    ErrorCode open(const std::string& path);
    ErrorCode connect(const std::string& name, int flags);
    void disconnect();
    ErrorCode prepareAll();
    ErrorCode ensureSchema();

    // Runs `body` in a BEGIN IMMEDIATE transaction, again from the start while the database is
    // busy, and commits when it returns 0.
    ErrorCode writeTransaction(const std::function<ErrorCode()>& body);
    // Runs a read `body` again while the database is busy.
    ErrorCode retryWhileBusy(const std::function<ErrorCode()>& body);

    ErrorCode resolve(std::int64_t parent, Parts path, std::int64_t* id);
    ErrorCode keyExists(std::int64_t key, bool* exists, std::int64_t* hive = nullptr);
    ErrorCode missingOrDeleted(std::int64_t key);
    ErrorCode readValueOnce(std::int64_t key, std::string_view name, const ValueSink& use);

    // Tells whether anything changed the database since an earlier stamp: other connections'
    // commits (data_version) and this connection's own changes.
    struct Stamp {
        std::int64_t dataVersion = -1;
        std::int64_t ownChanges = -1;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp();

    // An enumeration's last position, so reading index i+1 after i continues from there instead
    // of skipping i rows again. Valid only while nothing in the database changed in between.
    struct Cursor {
        std::int64_t key = 0;
        std::uint32_t index = 0;
        std::int64_t lastRow = 0;
        std::string lastName;
        Stamp stamp;
    };
    const Cursor* findCursor(const std::array<Cursor, 8>& cursors, std::int64_t key,
                             std::uint32_t index, const Stamp& now) const;
    void keepCursor(std::array<Cursor, 8>& cursors, const Cursor& c);

    // Recursive: a snapshot holds it while its thread goes on calling.
    std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;               // guarded by mutex_
    std::string path_;                    // set once in open()
    bool immutable_ = false;              // set once in open()
    int snapshotDepth_ = 0;               // guarded by mutex_
    std::uint64_t forkGeneration_ = 0;    // set once in open()
    dev_t device_ = 0;                    // set once in open()
    ino_t inode_ = 0;                     // set once in open()
    std::array<Cursor, 8> keyCursors_;    // guarded by mutex_
    std::array<Cursor, 8> valueCursors_;  // guarded by mutex_
    std::size_t nextCursor_ = 0;          // guarded by mutex_

    // Prepared once, reset after every use; guarded by mutex_.
    struct Statements {
        sqlite3_stmt* begin = nullptr;
        sqlite3_stmt* commit = nullptr;
        sqlite3_stmt* rollback = nullptr;
        sqlite3_stmt* dataVersion = nullptr;
        sqlite3_stmt* keyRow = nullptr;
        sqlite3_stmt* childId = nullptr;
        sqlite3_stmt* insertKey = nullptr;
        sqlite3_stmt* hasChildren = nullptr;
        sqlite3_stmt* deleteKeyValues = nullptr;
        sqlite3_stmt* deleteKeyRow = nullptr;
        sqlite3_stmt* deleteTreeValues = nullptr;
        sqlite3_stmt* deleteTreeKeys = nullptr;
        sqlite3_stmt* selectValue = nullptr;
        sqlite3_stmt* upsertValue = nullptr;
        sqlite3_stmt* deleteValue = nullptr;
        sqlite3_stmt* keyAt = nullptr;
        sqlite3_stmt* keyAfter = nullptr;
        sqlite3_stmt* valueAt = nullptr;
        sqlite3_stmt* valueAfter = nullptr;
        sqlite3_stmt* keyStats = nullptr;
        sqlite3_stmt* valueStats = nullptr;
    } st_;
};

}  // namespace kova::registry
