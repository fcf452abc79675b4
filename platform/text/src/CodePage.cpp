// The system ANSI code page: read once from the system root's registry, or overridden for this
// process. Not for conversions themselves (Convert.cpp).
#include <atomic>
#include <charconv>
#include <string>

#include "kova/registry.h"
#include "kova/text.h"

namespace kova::text {

namespace {

std::atomic<int> g_override{0};
std::atomic<int> g_setting{0};  // 0: not read yet

int parseCodePage(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

int readSetting() {
    registry::Key key;
    if (registry::Key::open(registry::kLocalMachine, kCodePageKey, &key,
                            registry::KEY_QUERY_VALUE) != 0)
        return kCodePageUtf8;
    int codePage = 0;
    std::string text;
    std::uint32_t number = 0;
    if (key.getString(kCodePageValue, &text) == 0)
        codePage = parseCodePage(text);
    else if (key.getDword(kCodePageValue, &number) == 0 && number <= 0xFFFF)
        codePage = static_cast<int>(number);
    return isSupportedCodePage(codePage) ? codePage : kCodePageUtf8;
}

}  // namespace

int ansiCodePage() {
    if (const int forced = g_override.load(std::memory_order_relaxed)) return forced;
    int setting = g_setting.load(std::memory_order_acquire);
    if (setting == 0) {
        // Two threads may both read the registry here; they store the same answer.
        setting = readSetting();
        g_setting.store(setting, std::memory_order_release);
    }
    return setting;
}

bool setAnsiCodePageOverride(int codePage) {
    if (codePage != 0 && !isSupportedCodePage(codePage)) return false;
    g_override.store(codePage, std::memory_order_relaxed);
    return true;
}

void reloadAnsiCodePage() {
    g_setting.store(0, std::memory_order_release);
}

bool isLeadByte(unsigned char byte, int codePage) noexcept {
    return codePage == kCodePageGbk && byte >= 0x81 && byte <= 0xFE;
}

}  // namespace kova::text
