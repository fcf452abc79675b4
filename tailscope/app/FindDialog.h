// The modeless find dialog: a text field, OK (find next) and Cancel. OK emits findNext; the
// window runs the search and shows the not-found box.
#pragma once

#include <QDialog>
#include <QLineEdit>

#include "tailscope/LanguageCatalog.h"

namespace tailscope {

class FindDialog final : public QDialog {
    Q_OBJECT
  public:
    FindDialog(const LanguageCatalog& language, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

  signals:
    void findNext(const QString& text);

  private:
    QLineEdit* field_;
};

}  // namespace tailscope
