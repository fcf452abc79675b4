// The about box; its texts may come from section INF0ABOUT of the language file.
#include "AboutDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CommandIds.h"
#include "DialogTexts.h"

namespace tailscope {

// Builds the labels and OK button with English texts, then applyDialogTexts replaces the caption
// and any of the three controls for which section INF0ABOUT has a text.
AboutDialog::AboutDialog(const LanguageCatalog& language, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tailscope");
    auto* name = new QLabel("Tailscope");
    auto* version = new QLabel("Version 1.0.0");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addWidget(buttons);
    // OK closes the dialog as accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    applyDialogTexts(*this, language, "INF0ABOUT",
                     {{ids::kOk, buttons->button(QDialogButtonBox::Ok)},
                      {ids::kAboutName, name},
                      {ids::kAboutVersion, version}});
}

}  // namespace tailscope
