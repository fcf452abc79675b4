// The type list is refilled from the settings each time the dialog opens; changing the type
// refills the value list from "Section<type+1>".
#include "FilterDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AnsiText.h"
#include "CommandIds.h"
#include "DialogTexts.h"

namespace tailscope {

namespace {
// Selects select when it is a valid index and entry 0 otherwise; for example select 5 over three
// items gives 0.
void fill(QComboBox* box, const std::vector<std::string>& items, int select) {
    box->clear();
    for (const auto& s : items) box->addItem(fromAnsi(s));
    box->setCurrentIndex(select >= 0 && select < box->count() ? select : 0);
}
}  // namespace

FilterDialog::FilterDialog(const ViewerSettings& settings, const LanguageCatalog& language,
                           int typeIndex, int valueIndex, QWidget* parent)
    : QDialog(parent), settings_(settings), type_(new QComboBox), value_(new QComboBox) {
    setWindowTitle("Tailscope Filter");
    value_->setEditable(true);
    auto* intro = new QLabel("Enter multiple filter conditons for this to log out information!");
    auto* typeLabel = new QLabel("&Filter Inforamiton in term of  filed:");
    auto* valueLabel = new QLabel("&Select what you want to show:");
    typeLabel->setBuddy(type_);
    valueLabel->setBuddy(value_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* reset = buttons->addButton("&Reset", QDialogButtonBox::ResetRole);
    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : {static_cast<QWidget*>(intro), static_cast<QWidget*>(typeLabel),
                       static_cast<QWidget*>(type_), static_cast<QWidget*>(valueLabel),
                       static_cast<QWidget*>(value_), static_cast<QWidget*>(buttons)})
        layout->addWidget(w);

    // The type box is filled first, so fillValues gets the type actually selected, which is 0 when
    // typeIndex was out of range.
    fill(type_, settings_.filterTypes(), typeIndex);
    fillValues(type_->currentIndex(), valueIndex);
    // Connected after the first fill, because filling the type box emits this signal and would
    // otherwise reset the value selection to entry 0.
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int i) { fillValues(i, 0); });
    connect(reset, &QPushButton::clicked, this, [this] {
        // Signals are blocked so the type change doesn't refill the values; instead the value list
        // becomes the single entry "*".
        type_->blockSignals(true);
        type_->setCurrentIndex(0);
        type_->blockSignals(false);
        value_->clear();
        value_->addItem("*");
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs after the English texts are set, so any text missing from section FILTER keeps its
    // English default.
    applyDialogTexts(*this, language, "FILTER",
                     {{ids::kOk, buttons->button(QDialogButtonBox::Ok)},
                      {ids::kCancel, buttons->button(QDialogButtonBox::Cancel)},
                      {ids::kFilterReset, reset},
                      {ids::kFilterIntro, intro},
                      {ids::kFilterTypeLabel, typeLabel},
                      {ids::kFilterValueLabel, valueLabel}});
}

// Refills the value box from settings_ for the given type, picking select within range.
void FilterDialog::fillValues(int type, int select) {
    fill(value_, settings_.filterValues(type), select);
}

// The value box is editable, so the condition is taken from its text, converted to ANSI, and
// stored alongside both indexes.
Filter FilterDialog::chosen() const {
    Filter f;
    f.type = type_->currentIndex();
    f.valueIndex = value_->currentIndex();
    f.setCondition(toAnsi(value_->currentText()));
    return f;
}

}  // namespace tailscope
