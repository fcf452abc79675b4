// The modal filter dialog: filter type and value lists from TAILSCOPE.ini, Reset, OK, Cancel.
#pragma once

#include <QComboBox>
#include <QDialog>

#include "tailscope/Filter.h"
#include "tailscope/LanguageCatalog.h"
#include "tailscope/ViewerSettings.h"

namespace tailscope {

class FilterDialog final : public QDialog {
    Q_OBJECT
  public:
    FilterDialog(const ViewerSettings& settings, const LanguageCatalog& language, int typeIndex,
                 int valueIndex, QWidget* parent = nullptr);
    // The filter chosen with OK: the two indexes and the value field's text.
    Filter chosen() const;
    QComboBox* typeBox() const { return type_; }
    QComboBox* valueBox() const { return value_; }

  private:
    void fillValues(int type, int select);
    const ViewerSettings& settings_;
    QComboBox* type_;
    QComboBox* value_;
};

}  // namespace tailscope
