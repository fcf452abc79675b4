// Reading the start-up values.
#include "ServerSettings.h"

#include <string>

#include "LogFileWriter.h"
#include "kova/registry.h"
#include "kova/text.h"

namespace annalist {

ServerSettings ServerSettings::read() {
    ServerSettings s;
    kova::registry::Key key;
    // If the key cannot be opened, the defaults are returned: develop false, popupMsgBox false,
    // journalForward empty.
    if (kova::registry::Key::open(kova::registry::kLocalMachine, kSettingsKey, &key,
                                  kova::registry::KEY_READ) != 0)
        return s;
    std::string runMode;
    // Only a value that was read changes develop; any RunMode other than "Develop" in any case
    // leaves it false.
    if (key.getString("RunMode", &runMode) == 0)
        s.develop = kova::text::equalsIgnoreAsciiCase(runMode, "Develop");
    std::uint32_t popup = 0;
    if (key.getDword("PopupMsgBox", &popup) == 0) s.popupMsgBox = popup != 0;
    std::uint32_t journal = 0;
    // journalForward is set only when the value exists, so a missing value stays empty and lets
    // the configuration file decide.
    if (key.getDword("JournalForward", &journal) == 0) s.journalForward = journal != 0;
    return s;
}

std::uint32_t ServerSettings::writeIntervalMs() const {
    return develop ? kDevelopWriteIntervalMs : kWriteIntervalMs;
}

}  // namespace annalist
