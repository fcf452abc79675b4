// Relabelling and small display helpers of the tool's windows.
#include "Bench.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>

namespace vr31bench {

// The number is kept as the dynamic property "ctrlId", which relabelDialog looks up on each child.
void setCtrlId(QWidget* widget, int number) {
    widget->setProperty("ctrlId", number);
}

// The title comes from key "IDD<number>_Title", and each numbered child from
// "IDD<number>_<ctrlId>". For example, dialog 101 with child 5 uses "IDD101_5". An empty label
// keeps the current text. Only buttons, labels and group boxes take a new text.
void relabelDialog(QWidget* dialog, int number, const CLangManager& lang) {
    const std::string title = lang.GetLabel("IDD" + std::to_string(number) + "_Title");
    if (!title.empty()) dialog->setWindowTitle(qs(title));
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        const QVariant id = child->property("ctrlId");
        if (!id.isValid()) continue;  // no number of its own: not relabelled
        const std::string text =
            lang.GetLabel("IDD" + std::to_string(number) + "_" + std::to_string(id.toInt()));
        if (text.empty()) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(child))
            button->setText(qs(text));
        else if (auto* label = qobject_cast<QLabel*>(child))
            label->setText(qs(text));
        else if (auto* group = qobject_cast<QGroupBox*>(child))
            group->setTitle(qs(text));
    }
}

// CR LF is replaced first, so that a CR LF pair becomes one line feed rather than two.
QString displayText(const std::string& text) {
    QString out = qs(text);
    out.replace("\r\n", "\n");
    out.replace("\r", "\n");
    return out;
}

// The box is modal: exec returns once it is closed. Any icon other than Warning shows as
// Information.
void message(QWidget* parent, const std::string& title, const std::string& text, Icon icon) {
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    qs(title), displayText(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace vr31bench
