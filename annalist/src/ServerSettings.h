// The start-up values of the server process from the registry (RunMode, PopupMsgBox under
// HKEY_LOCAL_MACHINE\SOFTWARE\KovaBanking\Marlin\Config) and JournalForward, read once when
// it starts serving.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace annalist {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\KovaBanking\\Marlin\\Config";

struct ServerSettings {
    bool develop = false;      // RunMode "Develop": no crash handling, 5-second write interval
    bool popupMsgBox = false;  // PopupMsgBox not 0: the crash handler reports before the end
    // JournalForward: not 0 forwards records to the system journal, 0 does not, whatever the
    // configuration file says; missing leaves it to the file.
    std::optional<bool> journalForward;

    // Missing key or values leave the defaults.
    static ServerSettings read();
    std::uint32_t writeIntervalMs() const;
};

}  // namespace annalist
