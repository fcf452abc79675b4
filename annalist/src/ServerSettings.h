// The start-up values of the server process from the registry (RunMode, PopupMsgBox under
// HKEY_LOCAL_MACHINE\SOFTWARE\KovaBanking\Marlin\Config), read once when it starts serving.
#pragma once

#include <cstdint>
#include <string_view>

namespace annalist {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\KovaBanking\\Marlin\\Config";

struct ServerSettings {
    bool develop = false;      // RunMode "Develop": no crash handling, 5-second write interval
    bool popupMsgBox = false;  // PopupMsgBox not 0: the crash handler reports before the end

    // Missing key or values leave the defaults.
    static ServerSettings read();
    std::uint32_t writeIntervalMs() const;
};

}  // namespace annalist
