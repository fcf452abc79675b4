// Relabelling and small display helpers of the tool's windows.
#include "Bench.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>

namespace vr31bench {

void setCtrlId(QWidget* widget, int number) {
    widget->setProperty("ctrlId", number);
}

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

QIcon benchIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QString(":/vr31bench/icons/vr31bench-%1.png").arg(size), QSize(size, size));
    return icon;
}

QString displayText(const std::string& text) {
    QString out = qs(text);
    out.replace("\r\n", "\n");
    out.replace("\r", "\n");
    return out;
}

namespace {

class ModalBoxes : public IMessagePresenter {
  public:
    void message(QWidget* parent, const std::string& title, const std::string& text,
                 Icon icon) override {
        const QMessageBox::Icon shown = icon == Icon::Warning    ? QMessageBox::Warning
                                        : icon == Icon::Critical ? QMessageBox::Critical
                                                                 : QMessageBox::Information;
        QMessageBox box(shown, qs(title), displayText(text), QMessageBox::Ok, parent);
        box.exec();
    }
    bool question(QWidget* parent, const std::string& title, const std::string& text) override {
        return QMessageBox::question(parent, qs(title), displayText(text),
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
};

ModalBoxes gModalBoxes;
IMessagePresenter* gPresenter = &gModalBoxes;

}  // namespace

void setMessagePresenter(IMessagePresenter* presenter) {
    gPresenter = presenter ? presenter : &gModalBoxes;
}

void message(QWidget* parent, const std::string& title, const std::string& text, Icon icon) {
    gPresenter->message(parent, title, text, icon);
}

bool question(QWidget* parent, const std::string& title, const std::string& text) {
    return gPresenter->question(parent, title, text);
}

}  // namespace vr31bench
