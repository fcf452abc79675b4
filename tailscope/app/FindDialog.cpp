// OK does not close the dialog: each press steps to the next match.
#include "FindDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommandIds.h"
#include "DialogTexts.h"

namespace tailscope {

// Sets up the dialog. It stays open after OK, so the same field can be searched again and again.
// Cancel is the only button that closes it.
FindDialog::FindDialog(const LanguageCatalog& language, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit) {
    setWindowTitle(QString::fromUtf8("\xE6\x9F\xA5\xE6\x89\xBE"));  // "find"
    // The dialog is modeless, so the list stays usable while the user steps through matches.
    setModal(false);
    field_->setMaxLength(254);
    auto* label = new QLabel("Find what:");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    // OK emits findNext with the field's text instead of accepting, so the dialog does not close
    // on OK.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { emit findNext(field_->text()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Texts from the language file's INFOFIND section replace the built-in texts of the OK and
    // Cancel buttons and the label, matched by their ids.
    applyDialogTexts(*this, language, "INFOFIND",
                     {{ids::kOk, buttons->button(QDialogButtonBox::Ok)},
                      {ids::kCancel, buttons->button(QDialogButtonBox::Cancel)},
                      {ids::kFindLabel, label}});
}

}  // namespace tailscope
