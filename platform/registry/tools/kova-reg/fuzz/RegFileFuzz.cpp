// libFuzzer target of the editor's .reg import: any file must parse or be refused with a message
// naming its line, and what parses must come back the same when written out again: keys, key
// deletions and values (through the export's own value lines) read a second time give the same
// entries. Deleted values are left out of the rewrite (export never writes them).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "RegFile.h"

namespace {

using kova::regtool::RegEntry;

bool same(const RegEntry& a, const RegEntry& b) {
    return a.kind == b.kind && a.key == b.key && a.name == b.name && a.type == b.type &&
           a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto entries = kova::regtool::parseRegFile(std::span(data, size), &error);
    if (!entries) {
        if (error.rfind("line ", 0) != 0) std::abort();  // a refusal names its line
        return 0;
    }
    std::string text = std::string(kova::regtool::kRegFileHeader) + "\n\n";
    std::vector<RegEntry> kept;
    for (const RegEntry& entry : *entries) {
        switch (entry.kind) {
            case RegEntry::kKey:
                text += "[" + entry.key + "]\n";
                break;
            case RegEntry::kDeleteKey:
                text += "[-" + entry.key + "]\n";
                break;
            case RegEntry::kValue:
                text += kova::regtool::formatValueLine(entry.name, entry.type, entry.data);
                break;
            case RegEntry::kDeleteValue:
                continue;
        }
        kept.push_back(entry);
    }
    const auto again = kova::regtool::parseRegFile(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), &error);
    if (!again || again->size() != kept.size()) std::abort();
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (!same(kept[i], (*again)[i])) std::abort();
    return 0;
}
