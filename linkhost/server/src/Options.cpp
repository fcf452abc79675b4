// Reading the server's options and their rules.
#include "linkhost/server/Options.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kova/registry.h"
#include "linkhost/net/TcpipOptions.h"
#include "linkhost/serial/SerialOptions.h"

namespace linkhost {

namespace {

namespace reg = kova::registry;

constexpr std::uint32_t kMaxBoardInterval = 1000;
constexpr std::uint32_t kTraceLevelLimit = 16;
constexpr std::uint32_t kMinTraceFileSize = 65536;
constexpr std::uint32_t kDefaultTraceFileSize = 0x400000;
constexpr std::uint32_t kInfoLines = 8;

// A value read into a 4-byte buffer whatever its registry type, as the registry's query does:
// shorter data replace the low bytes only, longer data do not fit and leave the value alone, as
// does a missing value.
void ReadFourBytes(const reg::Key& key, const char* name, std::uint32_t* value) {
    std::uint32_t size = sizeof *value;
    std::uint32_t read = *value;
    if (key.queryValue(name, nullptr, &read, &size) == 0) *value = read;
}

// REG_SZ through atoi, REG_DWORD as it is; any other type leaves the default.
void ReadBoardInterval(const reg::Key& key, std::uint32_t* value) {
    std::vector<std::uint8_t> data;
    reg::ValueType type = reg::REG_NONE;
    if (key.queryValue("BoardIntervalTime", &type, &data) != 0) return;
    if (type == reg::REG_SZ) {
        *value = static_cast<std::uint32_t>(std::atoi(reg::decodeString(data).c_str()));
    } else if (type == reg::REG_DWORD && data.size() >= sizeof(std::uint32_t)) {
        std::memcpy(value, data.data(), sizeof(std::uint32_t));
    }
}

}  // namespace

ServerOptions ReadServerOptions() {
    ServerOptions o;
    const reg::Access access = reg::KEY_READ | reg::KEY_WOW64_64KEY;
    reg::Key options;
    if (reg::Key::open(reg::kLocalMachine, kOptionsKey, &options, access) == 0) {
        ReadBoardInterval(options, &o.boardIntervalTime);
        ReadFourBytes(options, "CommTrace", &o.commTrace);
        ReadFourBytes(options, "WaitForReadTimeout", &o.waitForReadTimeout);
        ReadFourBytes(options, "ReadIntervalTimeout", &o.readIntervalTimeout);
        ReadFourBytes(options, "TraceLevel", &o.traceLevel);
        ReadFourBytes(options, "MaxTraceFileSize", &o.maxTraceFileSize);
        ReadFourBytes(options, "MultiThreadModel", &o.multiThreadModel);
        ReadFourBytes(options, "TcpipListenLoopback", &o.tcpipListenLoopback);
        // Text only (REG_SZ or REG_EXPAND_SZ, taken as it is); another type is as if missing.
        if (options.getString("TraceFolder", &o.traceFolder) != 0) o.traceFolder.clear();
        if (o.commTrace != 0) o.traceLevel |= kInfoLines;
        if (o.traceLevel >= kTraceLevelLimit) o.traceLevel = 0;
        if (o.maxTraceFileSize < kMinTraceFileSize) o.maxTraceFileSize = kDefaultTraceFileSize;
    }
    if (o.boardIntervalTime > kMaxBoardInterval) o.boardIntervalTime = kMaxBoardInterval;
    reg::Key config;
    if (reg::Key::open(reg::kLocalMachine, kConfigKey, &config, access) == 0) {
        ReadFourBytes(config, "RunMode", &o.runMode);
        ReadFourBytes(config, "PopupMsgBox", &o.popupMsgBox);
    }
    return o;
}

void ApplySerialOptions(const ServerOptions& options) {
    SerialOptions& serial = GetSerialOptions();
    serial.waitForReadTimeout.store(options.waitForReadTimeout);
    serial.readIntervalTimeout.store(options.readIntervalTimeout);
    serial.boardIntervalTime.store(options.boardIntervalTime);
}

void ApplyTcpipOptions(const ServerOptions& options) {
    GetTcpipOptions().listenOnLoopback.store(options.tcpipListenLoopback != 0);
}

}  // namespace linkhost
