// The fixture of the writer and manager tests: a settable clock, the diagnostic file, an
// injected free-space figure and helpers that wait for file contents. Tests only.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "AnnalistTesting.h"
#include "DiagnosticLog.h"
#include "LogFileWriter.h"
#include "kova/testsupport/TempRoot.h"

namespace annalist::testing {

class WriterFixture : public kova::testsupport::RootedTest {
  protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(at(2011, 5, 6, 10));
    std::shared_ptr<DiagnosticLog> diag_ = std::make_shared<DiagnosticLog>(clock_);
    std::atomic<std::uint64_t> freeBytes_{1ull << 40};
    std::atomic<int> freeSpaceQueries_{0};

    // Periodic writes are off unless a test asks for them.
    WriterContext context(std::uint32_t intervalMs = 600000, std::uint32_t mutexTimeoutMs = 30000) {
        WriterContext c;
        c.clock = clock_;
        c.diagnostics = diag_;
        c.writeIntervalMs = intervalMs;
        c.fileMutexTimeoutMs = mutexTimeoutMs;
        c.freeSpace = [this](const std::filesystem::path& where) -> std::optional<std::uint64_t> {
            {
                std::lock_guard lock(probeMutex_);
                lastProbe_ = where.string();
            }
            ++freeSpaceQueries_;
            return freeBytes_.load();
        };
        return c;
    }

    static LogSectionConfig section(const std::string& fileName) {
        LogSectionConfig c;
        c.fileName = fileName;
        c.maxQueueCount = 200;
        return c;
    }

    LogRecord text(const std::string& data, int catalog = 0,
                   const std::string& device = "cdm") const {
        LogRecord r;
        r.catalog = catalog;
        r.stamp(clock_->now());
        r.device = device;
        r.priority = 1;
        r.data = data;
        return r;
    }

    std::string diagnostics() const { return readFile(host("d:\\atmannalist.txt")); }

    // Waits until the file (Windows-style name) contains `needle`.
    static bool waitForText(const std::string& file, const std::string& needle) {
        return kova::testsupport::waitUntil(
            [&] { return readFile(host(file)).find(needle) != std::string::npos; });
    }
    bool waitForDiagnostic(const std::string& needle) const {
        return kova::testsupport::waitUntil(
            [&] { return diagnostics().find(needle) != std::string::npos; });
    }

    // Probe paths seen by the free-space figure (written by writer threads).
    std::string lastProbe() const {
        std::lock_guard lock(probeMutex_);
        return lastProbe_;
    }

  private:
    mutable std::mutex probeMutex_;
    std::string lastProbe_;
};

}  // namespace annalist::testing
