// Labels and buttons take their texts; edit, combo and list controls keep their contents.
#include "DialogTexts.h"

#include <QAbstractButton>
#include <QLabel>

#include "AnsiText.h"

namespace tailscope {

void applyDialogTexts(QDialog& dialog, const LanguageCatalog& language, const std::string& section,
                      const std::map<int, QWidget*>& controls) {
    if (auto caption = language.dialogText(section, 0)) dialog.setWindowTitle(fromAnsi(*caption));
    for (const auto& [id, widget] : controls) {
        const auto text = language.dialogText(section, id);
        if (!text) continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(fromAnsi(*text));
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setText(fromAnsi(*text));
    }
}

}  // namespace tailscope
