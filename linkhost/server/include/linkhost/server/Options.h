// The server's options, read once at start from the registry (the Options and Config keys
// below, under HKEY_LOCAL_MACHINE), with their defaults and the rules that bound them.
#pragma once

#include <cstdint>
#include <string>

namespace linkhost {

inline constexpr char kOptionsKey[] = "SOFTWARE\\KovaBanking\\Marlin\\Linkhost\\Options";
inline constexpr char kConfigKey[] = "SOFTWARE\\KovaBanking\\Marlin\\Config";

struct ServerOptions {
    std::uint32_t boardIntervalTime = 0;  // at most 1000
    std::uint32_t commTrace = 0;          // non-zero adds 8 (INFO lines) to traceLevel
    std::uint32_t waitForReadTimeout = 1;
    std::uint32_t readIntervalTimeout = 100;
    std::uint32_t traceLevel = 1;               // 16 or more becomes 0
    std::uint32_t maxTraceFileSize = 0x400000;  // below 65536 becomes 4194304
    std::uint32_t multiThreadModel = 0;         // kept; nothing depends on it
    std::uint32_t runMode = 1;                  // kept; nothing depends on it
    std::uint32_t popupMsgBox = 0;              // kept; nothing depends on it
    std::uint32_t tcpipListenLoopback = 0;      // non-zero: TCP/IP links listen on 127.0.0.1 only
    std::string traceFolder;  // REG_SZ; empty: the trace and crash report beside the executable
};

// The options as the registry has them now; missing keys and values leave the defaults.
ServerOptions ReadServerOptions();

// Hands the options that the serial channels read to them.
void ApplySerialOptions(const ServerOptions& options);
// Hands the options that the TCP/IP channels read to them.
void ApplyTcpipOptions(const ServerOptions& options);

}  // namespace linkhost
