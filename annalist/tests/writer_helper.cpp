// A second process for the writer tests: holds or abandons a log file's named mutex, or writes
// batches of records into a log through a writer of its own. Not installed.
//   writer_helper hold <mutex name>      owns the mutex, prints "ready", releases at end of input
//   writer_helper abandon <mutex name>   owns the mutex and ends without releasing it
//   writer_helper write <path> <device> <batches> <records per batch>
//   writer_helper fill <path> <batches> <records per batch> <file size limit>
//                                       writes batches of equal lines into a disk that fills up:
//                                       a limit above 0 is set as RLIMIT_FSIZE (with SIGXFSZ
//                                       ignored), 0 leaves it to the file system; no clean-up
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Clock.h"
#include "DiagnosticLog.h"
#include "LogFileWriter.h"
#include "kova/sync/sync.h"

namespace {

int hold(const std::string& name, bool release) {
    kova::sync::Mutex m = kova::sync::Mutex::create(false, name);
    if (!m || kova::sync::waitForSingle(m, kova::sync::kInfinite) != kova::sync::kWaitObject0)
        return 2;
    std::cout << "ready" << std::endl;
    if (!release) return 0;  // ends owning it: the mutex is abandoned
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    m.release();
    return 0;
}

// Each batch is queued whole and handed to the writer thread before the next one is queued,
// so every batch is written with one append. `fill`: every record has the same length, and the
// free-space clean-up never deletes the files the disk fills with.
int write(const std::string& path, const std::string& device, int batches, int perBatch,
          bool fill = false, long fileSizeLimit = 0) {
    auto clock = std::make_shared<annalist::SystemClock>();
    annalist::WriterContext context;
    context.clock = clock;
    context.diagnostics = std::make_shared<annalist::DiagnosticLog>(clock);
    if (fill)
        context.freeSpace = [](const auto&) { return std::optional<std::uint64_t>(1ull << 40); };
    annalist::LogSectionConfig config;
    config.fileName = path;
    config.maxQueueCount = 200;
    config.maxFileSize = 10240;
    annalist::LogFileWriter writer(config, annalist::LogOptions{}, context);
    if (!writer.enabled()) return 3;
    writer.addClient(1, device);
    // Set once the writer exists: its mutex's shared segment is a file too.
    if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit r{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 4;
    }
    for (int b = 0; b < batches; ++b) {
        for (int i = 0; i < perBatch; ++i) {
            annalist::LogRecord r;
            r.catalog = 1;
            r.stamp(clock->now());
            r.device = device;
            r.priority = 1;
            char data[64];
            std::snprintf(data, sizeof data, "batch=%04d record=%03d", b, i);
            r.data = data;
            if (fill) r.data.resize(60, '.');
            writer.enqueue(std::move(r));
        }
        writer.wake();
        while (writer.queuedCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3) return hold(argv[2], true);
    if (mode == "abandon" && argc == 3) return hold(argv[2], false);
    if (mode == "write" && argc == 6)
        return write(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "fill" && argc == 6)
        return write(argv[2], "filler", std::atoi(argv[3]), std::atoi(argv[4]), true,
                     std::atol(argv[5]));
    std::cerr << "usage: writer_helper hold|abandon <mutex> | write <path> <device> <batches> <n> |"
                 " fill <path> <batches> <n> <limit>\n";
    return 1;
}
