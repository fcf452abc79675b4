// The modal history depth dialog: a number field, OK, Cancel and a button that puts in 10.
#pragma once

#include <QDialog>
#include <QLineEdit>

#include "tailscope/LanguageCatalog.h"

namespace tailscope {

class HistoryDepthDialog final : public QDialog {
    Q_OBJECT
  public:
    HistoryDepthDialog(int depth, const LanguageCatalog& language, QWidget* parent = nullptr);
    // The number in the field (0 when it holds none).
    int depth() const { return field_->text().toInt(); }
    QLineEdit* field() const { return field_; }

  private:
    QLineEdit* field_;
};

}  // namespace tailscope
