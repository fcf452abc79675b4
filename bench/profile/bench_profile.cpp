// Reading one value of an unchanged 1,000-key profile file through getString, against two
// references in the same run: a bare stat() of the file (the check that keeps the cache honest)
// and a std::unordered_map lookup of the same key. Prints the ratios; the goal is <= 1 us a read.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "kova/bench/TimesReporter.h"
#include "kova/profile.h"
#include "kova/text.h"

namespace {

constexpr int kSections = 10;
constexpr int kKeysPerSection = 100;
// The keys are numbered 0 to 999, with section s holding keys s*100 to s*100+99, so kKey Key0550
// is in Section5 (550 / 100 = 5); the two constants must move together.
constexpr const char* kSection = "Section5";
constexpr const char* kKey = "Key0550";

// A temporary system root holding the 1,000-key file, for the whole run.
class Fixture {
  public:
    // Throws rather than letting a benchmark time a lookup that misses; the final check reads the
    // key once through getString and compares it with the map.
    Fixture() {
        char dir[] = "/tmp/kova-bench-profile-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        root_ = dir;
        ::setenv("KOVA_ROOT", dir, 1);
        file_ = (root_ / "Setting.ini").string();
        std::ofstream out(file_, std::ios::binary);
        out << "; 1,000 keys in 10 sections\r\n";
        for (int s = 0; s < kSections; ++s) {
            out << "[Section" << s << "]\r\n";
            for (int k = 0; k < kKeysPerSection; ++k) {
                char line[64];
                const int n = s * kKeysPerSection + k;
                // Zero-padded to four digits, so n = 550 writes "Key0550=Value of key 0550"
                // followed by CRLF.
                std::snprintf(line, sizeof line, "Key%04d=Value of key %04d\r\n", n, n);
                out << line;
            }
        }
        out.close();
        // Key names are unique across sections, so a flat map without sections holds the same
        // pairs as the file.
        for (int n = 0; n < kSections * kKeysPerSection; ++n) {
            char key[16], value[32];
            std::snprintf(key, sizeof key, "Key%04d", n);
            std::snprintf(value, sizeof value, "Value of key %04d", n);
            map_.emplace(key, value);
        }
        char buffer[64];
        // A zero return or a value differing from the map's means the file and the reader
        // disagree.
        if (kova::profile::getString(kSection, kKey, "", buffer, sizeof buffer, file_) == 0 ||
            std::string(buffer) != map_.at(kKey))
            throw std::runtime_error("the file does not hold the key");
    }
    // The error code swallows any failure, so a leftover directory never throws from the
    // destructor.
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::string& file() const { return file_; }
    const std::unordered_map<std::string, std::string>& map() const { return map_; }

  private:
    std::filesystem::path root_;
    std::string file_;
    std::unordered_map<std::string, std::string> map_;
};

// Points at main's fixture only while the benchmarks run; every benchmark dereferences it
// unchecked.
Fixture* gFixture = nullptr;

void BM_ProfileGetString(benchmark::State& state) {
    const std::string& file = gFixture->file();
    char buffer[256];
    for (auto _ : state) {
        // Both the count and the buffer go to DoNotOptimize so the read is not dropped as unused.
        const auto n = kova::profile::getString(kSection, kKey, "", buffer, sizeof buffer, file);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_ProfileGetInt(benchmark::State& state) {
    const std::string& file = gFixture->file();
    for (auto _ : state) benchmark::DoNotOptimize(kova::profile::getInt(kSection, kKey, 0, file));
}

void BM_StatReference(benchmark::State& state) {
    const std::string& file = gFixture->file();
    for (auto _ : state) {
        // A fresh stat per iteration measures the file check on its own, without any parsing or
        // copying.
        struct stat st {};
        benchmark::DoNotOptimize(::stat(file.c_str(), &st));
        benchmark::DoNotOptimize(st);
    }
}

// The floor under any check that asks the kernel: one system call that does nothing.
void BM_NullSyscallReference(benchmark::State& state) {
    // Going through syscall() enters the kernel on every iteration.
    for (auto _ : state) benchmark::DoNotOptimize(::syscall(SYS_getppid));
}

void BM_UnorderedMapReference(benchmark::State& state) {
    const auto& map = gFixture->map();
    const std::string key = kKey;
    char buffer[256];
    for (auto _ : state) {
        const auto it = map.find(key);
        // Copies at most one byte less than the buffer to leave room for the terminator, as a
        // C-string read must; find is not checked against end because the constructor proved the
        // key is present.
        const std::size_t n = it->second.copy(buffer, sizeof buffer - 1);
        buffer[n] = '\0';
        benchmark::DoNotOptimize(buffer);
    }
}

BENCHMARK(BM_NullSyscallReference);
BENCHMARK(BM_StatReference);
BENCHMARK(BM_UnorderedMapReference);
BENCHMARK(BM_ProfileGetString);
BENCHMARK(BM_ProfileGetInt);

// Each run's real time is looked up by name, and a missing run reads as 0, which skips every line
// that needs it.
void printSummary(const kova::bench::TimesReporter& reporter) {
    const auto time = [&](const char* name) {
        const auto* t = reporter.find(name);
        return t ? t->real : 0.0;
    };
    const double get = time("BM_ProfileGetString");
    const double st = time("BM_StatReference");
    const double map = time("BM_UnorderedMapReference");
    const double null = time("BM_NullSyscallReference");
    if (get <= 0) return;
    std::printf("getString: %.0f ns a read (goal <= 1000 ns: %s)\n", get,
                get <= 1000 ? "met" : "NOT met");
    if (st > 0) std::printf("ratio BM_ProfileGetString / BM_StatReference = %.2f\n", get / st);
    if (map > 0)
        std::printf("ratio BM_ProfileGetString / BM_UnorderedMapReference = %.2f\n", get / map);
    // The difference is what getString costs beyond the stat() it makes.
    if (st > 0 && null > 0)
        std::printf("getString above its stat(): %.0f ns; an empty system call: %.0f ns\n",
                    get - st, null);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The fixture lives on main's stack until after the runs, and gFixture is cleared before its
    // destructor removes the directory.
    Fixture fixture;
    gFixture = &fixture;
    kova::bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    gFixture = nullptr;
    return 0;
}
