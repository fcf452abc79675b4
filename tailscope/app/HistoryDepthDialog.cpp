// Bounding the number is the caller's rule (ViewerSession::boundDepth); the dialog only reads it.
#include "HistoryDepthDialog.h"

#include <QDialogButtonBox>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommandIds.h"
#include "DialogTexts.h"

namespace tailscope {

HistoryDepthDialog::HistoryDepthDialog(int depth, const LanguageCatalog& language, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(QString::number(depth))) {
    setWindowTitle("Tailscope History Depth");
    // The validator admits only integers from 0 to 1000000000. An emptied field can still be
    // accepted, and depth() then reads it as 0.
    field_->setValidator(new QIntValidator(0, 1000000000, field_));
    auto* note = new QLabel(
        "A History Depth of 0 signifies a fixed depth limit(5000 items will be retained).");
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // A ResetRole button does not close the dialog. It only changes the field, and the user still
    // has to press OK.
    QPushButton* byDefault = buttons->addButton("&Default", QDialogButtonBox::ResetRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(field_);
    layout->addWidget(note);
    layout->addWidget(buttons);
    // Pressing Default only puts 10 in the field. Nothing is applied until OK.
    connect(byDefault, &QPushButton::clicked, this, [this] { field_->setText("10"); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The HISTORYDEPTH section of the language file can replace the texts of OK, Cancel, Default
    // and the note. Widgets without an entry keep their built-in texts.
    applyDialogTexts(*this, language, "HISTORYDEPTH",
                     {{ids::kOk, buttons->button(QDialogButtonBox::Ok)},
                      {ids::kCancel, buttons->button(QDialogButtonBox::Cancel)},
                      {ids::kDepthDefault, byDefault},
                      {ids::kDepthNote, note}});
}

}  // namespace tailscope
