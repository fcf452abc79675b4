// A full disk under each store of the system root: the registry database, an INI file, a
// Setstore XML file and the Linkhost trace log. For each: fill the disk (to nothing, a page,
// a few pages), write, and check that the writes were refused with an error or really stored,
// that what was stored before survived whole, and that writing resumes once space returns.
#include <string>

#include "FullDisk.h"
#include "kova/reliability/Scenario.h"
#include "kova/reliability/SmallDisk.h"

namespace rel = kova::reliability;
using namespace kova::reliability::storage;
using namespace std::chrono_literals;

namespace {

std::string yesNo(bool value) {
    return value ? "yes" : "NO";
}

}  // namespace

int main(int argc, char** argv) {
    const auto why = rel::enterPrivateMountNamespace(argc, argv);
    const rel::ScenarioOptions options = rel::parseOptions(argc, argv, 0s, 0s);
    rel::Report report("Full disk under the registry, INI, XML and trace files");
    if (why) {
        report.text("Skipped: no private mount namespace for the small disk (" + *why + ").");
        return report.finish(options);
    }
    rel::ScenarioRoot root(options.keepRoot);
    // The whole system root is the small disk: the registry database, the files and the log.
    rel::SmallDisk disk(root.path(), 8u << 20);
    // The quick run: no free space, one page, four pages; the full run every page count from
    // none to ten (at ten pages the INI and XML rewrites fit).
    FillLevels levels{0, 4096, 16384};
    if (!options.quick) {
        levels.clear();
        for (std::size_t pages = 0; pages <= 10; ++pages) levels.push_back(pages * 4096);
    }
    report.text(
        "The system root is an 8 MiB tmpfs. For each store, something is stored first; "
        "then, for each fill level (" +
        std::string(options.quick ? "no free space, one page, four pages free"
                                  : "no free space and every page count up to ten free") +
        "), writes are made on the full disk and the space is released. Writes while "
        "full: the registry sets 32 kB values, the INI and XML stores set 2 kB values "
        "in files of about 20 kB (a rewrite needs about 22 kB), the trace log gets 400 "
        "lines of about 100 bytes per level.");

    const std::vector<StoreOutcome> outcomes{
        fullDiskRegistry(disk, levels),
        fullDiskProfile(disk, disk.path() / "ini" / "Setting.ini", levels),
        fullDiskXml(disk, disk.path() / "xml" / "terminal.xml", levels),
        fullDiskTrace(disk, disk.path() / "trace" / "comlog.txt", levels)};

    report.table({"store", "writes while full", "refused", "stored", "reported but not stored",
                  "error seen", "old content whole", "no temporaries left", "writing resumed",
                  "a rewrite is"});
    for (const auto& o : outcomes)
        report.row({o.store, std::to_string(o.attempts), std::to_string(o.refused),
                    std::to_string(o.stored), std::to_string(o.falseSuccess),
                    o.errorSeen.empty() ? "-" : o.errorSeen, yesNo(o.oldIntact),
                    yesNo(o.noLeftovers), yesNo(o.resumed), o.howWritten});
    for (const auto& o : outcomes) {
        for (const auto& fault : o.faults) report.text("Fault (" + o.store + "): " + fault);
        report.check(o.held(), o.store +
                                   ": no write reported done that was not stored, the old "
                                   "content whole, no temporary left, writing resumed");
    }
    return report.finish(options);
}
