// The registry on a full disk: values written while the disk is full must be refused with the
// registry's I/O error or be stored; the values stored before must read back, the database must
// pass its integrity check, and writes must work again once space returns.
#include <sqlite3.h>

#include "FullDisk.h"
#include "RegistryOps.h"
#include "kova/registry.h"

namespace kova::reliability::storage {

namespace {

using namespace kova::registry;

constexpr const char* kKey = "SOFTWARE\\KovaReliability\\FullDisk";
constexpr int kBaselineValues = 60;
constexpr int kAttemptsPerLevel = 8;

// Opens its own read-only connection; the result is "ok" only when the check returns that single
// row, "cannot open" when opening fails, or the prepare error's message; closing and finalizing
// null handles is harmless in SQLite.
std::string integrityCheck() {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        result = "cannot open";
    } else {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return result;
}

// Write n's bytes, 32 kB and more so that each write needs new pages.
std::vector<std::uint8_t> bigPayload(std::uint64_t n) {
    // For example n = 1000: payload is 1 + 7919000 % 12000 = 11001 bytes, padded by 32768 bytes of
    // n's low byte to 43769.
    std::vector<std::uint8_t> bytes = payload(n);
    bytes.resize(32768 + bytes.size(), static_cast<std::uint8_t>(n));
    return bytes;
}

// True only when the read succeeds and the bytes match exactly.
bool readsBack(const Key& key, const std::string& name, const std::vector<std::uint8_t>& want) {
    std::vector<std::uint8_t> data;
    return key.getBinary(name, &data) == err::kSuccess && data == want;
}

}  // namespace

// Writes a baseline, then at each fill level tries big values and checks the baseline while full;
// after release it runs SQLite's integrity check, rechecks every value that was answered as
// stored, and tests resuming.
StoreOutcome fullDiskRegistry(SmallDisk& disk, const FillLevels& levels) {
    StoreOutcome out{"registry (registry.db)"};
    Key key;
    // Failing here leaves resumed false and oldIntact false, so held() is false.
    if (Key::create(kLocalMachine, kKey, &key) != err::kSuccess) {
        out.fault("cannot create the key before filling the disk");
        out.oldIntact = false;
        return out;
    }
    // The results of these writes are not checked here; baselineIntact() finds any that did not
    // stick.
    for (int i = 0; i < kBaselineValues; ++i) key.setBinary("b" + std::to_string(i), payload(i));
    const auto baselineIntact = [&] {
        for (int i = 0; i < kBaselineValues; ++i)
            if (!readsBack(key, "b" + std::to_string(i), payload(i))) return false;
        return true;
    };

    // Names answered as stored, so each can be read again once space returns.
    std::vector<std::pair<std::string, std::uint64_t>> stored;
    // Numbering continues across levels, eight names per level from n1000, so no name is written
    // twice.
    std::uint64_t n = 1000;
    for (const std::size_t left : levels) {
        disk.fill(left);
        for (int a = 0; a < kAttemptsPerLevel; ++a, ++n) {
            ++out.attempts;
            const std::string name = "n" + std::to_string(n);
            const ErrorCode rc = key.setBinary(name, bigPayload(n));
            if (rc == err::kSuccess) {
                stored.emplace_back(name, n);
                ++(readsBack(key, name, bigPayload(n)) ? out.stored : out.falseSuccess);
            } else {
                ++out.refused;
                const std::string seen = "error " + std::to_string(rc) +
                                         (rc == kRegistryIoFailed ? " (kRegistryIoFailed)" : "");
                out.sawError(seen);
            }
        }
        // Checked while the disk is still full.
        if (!baselineIntact()) {
            out.oldIntact = false;
            out.fault("values stored before do not read back while the disk is full");
        }
        disk.release();
    }
    if (const std::string check = integrityCheck(); check != "ok") {
        out.oldIntact = false;
        out.fault("integrity check after the full disk: " + check.substr(0, 200));
    }
    // A value that read back while full but is gone now counts in both stored and falseSuccess.
    for (const auto& [name, m] : stored)
        if (!readsBack(key, name, bigPayload(m))) {
            ++out.falseSuccess;
            out.fault(name + " was reported stored but is gone");
        }
    if (!baselineIntact()) {
        out.oldIntact = false;
        out.fault("values stored before do not read back after the full disk");
    }
    // Resuming: through the handle that met the full disk, and through a new one.
    Key fresh;
    // Short-circuit order: write through the old handle, open a new one, write through it, then
    // read each value through the other handle, so both handles must see the other's write.
    out.resumed = key.setBinary("after", bigPayload(1)) == err::kSuccess &&
                  Key::open(kLocalMachine, kKey, &fresh) == err::kSuccess &&
                  fresh.setBinary("after2", payload(2)) == err::kSuccess &&
                  readsBack(fresh, "after", bigPayload(1)) && readsBack(key, "after2", payload(2));
    if (!out.resumed) out.fault("writing did not resume after space returned");
    return out;
}

}  // namespace kova::reliability::storage
