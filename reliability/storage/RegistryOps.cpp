// The numbered registry writes of the kill scenario and how their effects are read back.
#include "RegistryOps.h"

namespace kova::reliability::storage {

using namespace kova::registry;
namespace err = kova::err;

namespace {

std::string treeName(std::uint64_t n) {
    return "T" + std::to_string(n);
}

// With kTreeDepth 24 this is "\L1\L2…\L24", appended to "T<n>" to form the deepest key.
std::string chain() {
    std::string path;
    for (int level = 1; level <= kTreeDepth; ++level) path += "\\L" + std::to_string(level);
    return path;
}

}  // namespace

// Writes 3, 6, 9 and so on set "Last"; the rest write "v<n>".
bool writesLast(std::uint64_t n) {
    return n % 3 == 0;
}

// Writes 4, 8, 12 and so on delete; the rest create "T<n>".
bool deletesTree(std::uint64_t n) {
    return n % 4 == 0;
}

// Sizes range from 1 to 12000; for example n = 1 gives 7920 bytes starting 31, 38, 45, and n = 2
// gives 3839 bytes.
std::vector<std::uint8_t> payload(std::uint64_t n) {
    // Sizes from a few bytes to beyond a database page, so that commits touch overflow pages.
    const std::size_t size = 1 + static_cast<std::size_t>((n * 7919) % 12000);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
    return bytes;
}

// The parent key is created or opened on every call, so each write stands alone and a killed
// writer leaves no state behind.
ErrorCode performWrite(WriteMode mode, std::uint64_t n) {
    Key parent;
    if (mode == WriteMode::kValues) {
        if (const ErrorCode rc = Key::create(kLocalMachine, kValuesKey, &parent); rc) return rc;
        if (writesLast(n)) return parent.setDword("Last", static_cast<std::uint32_t>(n));
        return parent.setBinary("v" + std::to_string(n), payload(n));
    }
    if (const ErrorCode rc = Key::create(kLocalMachine, kTreesKey, &parent); rc) return rc;
    if (deletesTree(n)) {
        // Write 4 deletes T3, which write 3 created; a tree already absent counts as success.
        const ErrorCode rc = deleteTree(parent, treeName(n - 1));
        return rc == err::kFileNotFound ? err::kSuccess : rc;
    }
    Key leaf;
    // The whole chain is made by one create call.
    return Key::create(parent, treeName(n) + chain(), &leaf);
}

// A missing parent or value means absent with no fault; a read error or different bytes mean
// present with a fault text.
Observation observeValue(std::uint64_t n) {
    Key parent;
    if (Key::open(kLocalMachine, kValuesKey, &parent, KEY_READ) != err::kSuccess) return {};
    std::vector<std::uint8_t> data;
    const ErrorCode rc = parent.getBinary("v" + std::to_string(n), &data);
    if (rc == err::kFileNotFound) return {};
    if (rc != err::kSuccess)
        return {true, "reading v" + std::to_string(n) + ": error " + std::to_string(rc)};
    if (data != payload(n))
        return {true, "v" + std::to_string(n) + " holds " + std::to_string(data.size()) +
                          " bytes other than written"};
    return {true, std::nullopt};
}

Observation observeTree(std::uint64_t n) {
    Key parent, top, leaf;
    if (Key::open(kLocalMachine, kTreesKey, &parent, KEY_READ) != err::kSuccess) return {};
    const ErrorCode topRc = Key::open(parent, treeName(n), &top, KEY_READ);
    const ErrorCode leafRc = Key::open(parent, treeName(n) + chain(), &leaf, KEY_READ);
    // Both missing means absent and both present means whole; any other mix, such as top present
    // with the deepest key missing, is reported as partial.
    if (topRc == err::kFileNotFound && leafRc == err::kFileNotFound) return {};
    if (topRc == err::kSuccess && leafRc == err::kSuccess) return {true, std::nullopt};
    return {true, treeName(n) + " is partial (top: error " + std::to_string(topRc) +
                      ", deepest key: error " + std::to_string(leafRc) + ")"};
}

// A missing key and a missing value both give nothing.
std::optional<std::uint32_t> observeLast() {
    Key parent;
    std::uint32_t value = 0;
    if (Key::open(kLocalMachine, kValuesKey, &parent, KEY_READ) != err::kSuccess ||
        parent.getDword("Last", &value) != err::kSuccess)
        return std::nullopt;
    return value;
}

}  // namespace kova::reliability::storage
