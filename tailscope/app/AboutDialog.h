// The modal about box: program name, version and OK.
#pragma once

#include <QDialog>

#include "tailscope/LanguageCatalog.h"

namespace tailscope {

class AboutDialog final : public QDialog {
    Q_OBJECT
  public:
    AboutDialog(const LanguageCatalog& language, QWidget* parent = nullptr);
};

}  // namespace tailscope
