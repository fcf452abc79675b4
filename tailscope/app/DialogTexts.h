// Applies a language file's dialog texts: key "0" the caption, other keys the control with that
// identifier. Controls without a text keep their built-in English text.
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "tailscope/LanguageCatalog.h"

namespace tailscope {

void applyDialogTexts(QDialog& dialog, const LanguageCatalog& language, const std::string& section,
                      const std::map<int, QWidget*>& controls);

}  // namespace tailscope
