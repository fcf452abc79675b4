// Reading one value of a key that holds 10,000 values: through the registry API (key handle
// open, value name given) against the reference, a prepared SQLite SELECT with the key's row id
// already known, on the same database in the same run. Prints the ratio; the goal is <= 1.5.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "kova/bench/TimesReporter.h"
#include "kova/registry.h"

namespace {

using namespace kova::registry;

// The fixture inserts this many rows under the key. With the "marker" value the key then holds
// 10,001 values, which the constructor checks through queryInfo.
constexpr int kValues = 10000;
constexpr const char* kKeyPath = "SOFTWARE\\Bench\\Big";
// The loop below produces this name for i = 5000, since "Value%05d" pads to five digits. Every
// benchmark therefore reads the middle entry, whose data is 5000.
constexpr const char* kProbe = "Value05000";

// A temporary system root holding the database with the big key, for the whole run.
class Fixture {
  public:
    // KOVA_ROOT points at the fresh directory before any registry call. The key and its marker
    // must exist before SQLite opens databasePath() to find the key's row id.
    Fixture() {
        char dir[] = "/tmp/kova-bench-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        root_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        if (Key::create(kLocalMachine, kKeyPath, &key_) != 0 || key_.setDword("marker", 1) != 0)
            throw std::runtime_error("cannot create the key");
        if (sqlite3_open_v2(databasePath().c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the database");
        // While another connection holds a lock, this waits up to 5,000 ms instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        // The "marker" value is there to reveal the key's id: its row carries the key_id, and the
        // inserts below reuse it so the new rows belong to the same key. scalar returns 0 when no
        // row matches.
        keyId_ = scalar("SELECT key_id FROM vals WHERE name = 'marker'");
        // Filled in one transaction here: 10,000 single-value commits would only time fsync.
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO vals(key_id, name, type, data) VALUES(?1, ?2, 4, ?3)",
                           -1, &insert, nullptr);
        for (int i = 0; i < kValues; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Value%05d", i);
            const std::uint32_t data = static_cast<std::uint32_t>(i);
            sqlite3_bind_int64(insert, 1, keyId_);
            // SQLITE_TRANSIENT makes SQLite copy name and data, since both buffers are rewritten
            // on the next iteration.
            sqlite3_bind_text(insert, 2, name, -1, SQLITE_TRANSIENT);
            // Each value is stored as 4 raw bytes of the integer in host byte order, with the
            // literal type 4 from the statement.
            sqlite3_bind_blob(insert, 3, &data, 4, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
        KeyInfo info;
        // The count is read back through the registry API, which proves that the rows written
        // straight into SQLite are seen as values of the key.
        if (key_.queryInfo(&info) != 0 || info.values != kValues + 1)
            throw std::runtime_error("the key does not hold the values");
        // The statement is prepared once and kept, so the reference benchmark times only bind,
        // step and reset.
        sqlite3_prepare_v3(db_, "SELECT type, data FROM vals WHERE key_id = ?1 AND name = ?2", -1,
                           SQLITE_PREPARE_PERSISTENT, &select_, nullptr);
    }
    // The statement is finalized before sqlite3_close, which returns SQLITE_BUSY while statements
    // remain. The error_code overload keeps remove_all from throwing out of a destructor.
    ~Fixture() {
        sqlite3_finalize(select_);
        sqlite3_close(db_);
        key_.close();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const Key& key() const { return key_; }
    sqlite3_stmt* select() const { return select_; }
    std::int64_t keyId() const { return keyId_; }

  private:
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    std::int64_t scalar(const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        // Returns the first column of the first row, or 0 when the query yields no row.
        std::int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        return v;
    }

    std::filesystem::path root_;
    Key key_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    std::int64_t keyId_ = 0;
};

// It is set in main only while the fixture lives, and each benchmark dereferences it.
Fixture* gFixture = nullptr;

void BM_RegistryQueryValue(benchmark::State& state) {
    const Key& key = gFixture->key();
    for (auto _ : state) {
        ValueType type = 0;
        std::uint32_t data = 0;
        // size is in and out: it enters as the buffer's capacity in bytes, 4.
        std::uint32_t size = sizeof data;
        if (key.queryValue(kProbe, &type, &data, &size) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(data);
    }
}

void BM_RegistryGetDword(benchmark::State& state) {
    const Key& key = gFixture->key();
    for (auto _ : state) {
        std::uint32_t data = 0;
        if (key.getDword(kProbe, &data) != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(data);
    }
}

void BM_SqlitePreparedSelect(benchmark::State& state) {
    sqlite3_stmt* s = gFixture->select();
    const std::int64_t keyId = gFixture->keyId();
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, keyId);
        // SQLITE_STATIC is enough because kProbe is a string literal that outlives every step.
        sqlite3_bind_text(s, 2, kProbe, -1, SQLITE_STATIC);
        std::uint32_t data = 0;
        if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("select failed");
        const int type = sqlite3_column_int(s, 0);
        const int n = sqlite3_column_bytes(s, 1);
        // At most 4 bytes are copied; a longer blob leaves data at 0. The blob pointer is only
        // valid until the reset below, so the copy comes first.
        if (n <= 4) std::memcpy(&data, sqlite3_column_blob(s, 1), static_cast<std::size_t>(n));
        sqlite3_reset(s);
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(data);
    }
}

// The reference is registered first and runs before the registry benchmarks.
BENCHMARK(BM_SqlitePreparedSelect);
BENCHMARK(BM_RegistryQueryValue);
BENCHMARK(BM_RegistryGetDword);

// Prints the ratios after the run: real time, and CPU time, which a busy machine disturbs less.
void printRatios(const kova::bench::TimesReporter& reporter) {
    const auto* ref = reporter.find("BM_SqlitePreparedSelect");
    // With no reference result, or a zero time, nothing is printed, which avoids dividing by zero.
    if (!ref || ref->real <= 0 || ref->cpu <= 0) return;
    for (const char* name : {"BM_RegistryQueryValue", "BM_RegistryGetDword"}) {
        const auto* t = reporter.find(name);
        if (!t) continue;
        std::printf("ratio %s / BM_SqlitePreparedSelect: real %.2f, cpu %.2f (goal <= 1.5)\n", name,
                    t->real / ref->real, t->cpu / ref->cpu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The fixture is built after Initialize has parsed the flags, and it outlives printRatios.
    Fixture fixture;
    gFixture = &fixture;
    kova::bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    gFixture = nullptr;
    return 0;
}
