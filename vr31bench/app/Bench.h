// What every window of the tool shares: the driver object, the language object and its texts, the
// secrets, the access level, the logged-in flag and the device type. Owned by main and used only
// on the user-interface thread; workers get copies of what they need.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>

#include "vr31bench/LangManager.h"
#include "vr31bench/Secrets.h"
#include "vr31bench/Texts.h"
#include "vr31driver/OVR31Dev.h"

namespace vr31bench {

struct CBench {
    explicit CBench(const std::filesystem::path& dir) : dir(dir), lang(dir), secrets(dir) {
        texts = lang.texts();
    }
    std::filesystem::path dir;
    OVR31Dev dev;
    CLangManager lang;
    CTexts texts;
    CSecrets secrets;
    int accessLevel = 2;
    bool loggedIn = false;
    int deviceType = 0;  // 0 single note, 1 serial number, 2 stack
};

// Gives a control its number in the language keys ("IDD<dialog>_<number>").
void setCtrlId(QWidget* widget, int number);
// Title from "IDD<n>_Title" and every numbered control's text from "IDD<n>_<id>" (kept when empty).
void relabelDialog(QWidget* dialog, int number, const CLangManager& lang);

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
// Result texts use CR LF and a CR before the tab; an edit box wants plain line feeds.
QString displayText(const std::string& text);

// Message box with a title and text from the language files.
enum class Icon { Information, Warning };
void message(QWidget* parent, const std::string& title, const std::string& text, Icon icon);

}  // namespace vr31bench
