// Main window: menus and tabs relabelled from the language files, the start sequence, access
// levels applied from the plain rule, and the guards that stop page work before leaving.
#include "MainDlg.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "vr31bench/AccessLevels.h"

namespace vr31bench {
namespace {

// Both arrays are indexed by page number. The keys give the tab captions from the language files,
// and the titles are the English captions used before the first relabelling.
constexpr const char* kTabKeys[5] = {"IDD_DIALOG_TAB1", "IDD_DIALOG_TAB2", "IDD_DIALOG_TAB3",
                                     "IDD_DIALOG_TAB4", "IDD_DIALOG_TAB5"};
constexpr const char* kTabTitles[5] = {"GeneralTest", "CommandTest", "TiredTest", "Recognise",
                                       "Upload&Download"};

}  // namespace

// The access level is reset to 2 here and set again by start. Pages 2..4 are placeholders holding
// only a "-" label. current_ starts at tab1 because it is the first tab added, so it is the one
// shown.
CMainDlg::CMainDlg(CBench& bench, Options options) : bench_(bench), options_(options) {
    setWindowTitle("VR31Bench");
    bench_.accessLevel = 2;
    buildMenus();
    tabs = new QTabWidget(this);
    setCtrlId(tabs, 1000);
    tab1 = new CTab1Dlg(bench_, tabs);
    tab2 = new CTab2Dlg(bench_, tabs);
    pages[0] = tab1;
    pages[1] = tab2;
    for (int i = 2; i < 5; ++i) {
        pages[i] = new QWidget(tabs);
        auto* layout = new QVBoxLayout(pages[i]);
        layout->addWidget(new QLabel("-", pages[i]));
    }
    for (int i = 0; i < 5; ++i) tabs->addTab(pages[i], kTabTitles[i]);
    setCentralWidget(tabs);
    current_ = tab1;
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { tabChanged(index); });
    resize(1000, 640);
}

// add keeps every action under its language key in actions_, and each menu is stored in menus_, so
// relabelAll can find them later. A new menu entry needs a key here, or it keeps its English text.
void CMainDlg::buildMenus() {
    auto add = [this](QMenu* menu, const char* key, const char* text, auto handler) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, handler);
        actions_[key] = action;
        return action;
    };
    QMenu* file = menuBar()->addMenu("&File");
    menus_["IDR_MENU_FILE"] = file;
    add(file, "IDR_MENU_LOCA", "Tool&Path", [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(bench_.dir.string())));
    });
    add(file, "IDR_MENU_ERROR", "E&rrorCode", [this] { errorCodeQuery(); });
    add(file, "IDR_MENU_EXIT", "&Exit", [this] { close(); });
    QMenu* setting = menuBar()->addMenu("&Setting");
    menus_["IDR_MENU_SETTING"] = setting;
    add(setting, "IDR_MENU_COMM", "C&ommunication", [this] {
        // The dialog is shown only when load succeeded; on failure load has already shown its
        // warning.
        CCommDlg dialog(bench_, this, [this](const QString& title) { setWindowTitle(title); });
        if (dialog.load()) dialog.exec();
    });
    QMenu* language = setting->addMenu("&Language");
    menus_["IDR_MENU_LANGUE"] = language;
    add(language, "IDR_MENU_CHINESE", "Ch&inese", [this] {
        selectLanguage("Chinese");
    })->setCheckable(true);
    add(language, "IDR_MENU_ENGLISH", "E&nglish", [this] {
        selectLanguage("English");
    })->setCheckable(true);
    add(setting, "IDR_MENU_ADV_OP", "Ad&vanced OP", [this] { advancedOperation(); });
    // Only the stack type (2) shows the DIV_F and DIV_B indicators on page 1; start applies the
    // same rule.
    add(setting, "IDR_MENU_DEV_TYPE", "Device Type", [this] {
        CDevTypeDlg dialog(bench_, this);
        if (dialog.exec() != QDialog::Accepted) return;
        bench_.deviceType = dialog.chosen();
        tab1->setDivShown(bench_.deviceType == 2);
    });
    // Connect and DisConnect sit directly on the menu bar, so they are stored in actions_ by hand
    // rather than through add, which needs a menu.
    QAction* connectAction = menuBar()->addAction("&Connect");
    connect(connectAction, &QAction::triggered, this, [this] { connectModule(); });
    actions_["IDR_MENU_CONNECT"] = connectAction;
    QAction* disconnect = menuBar()->addAction("&DisConnect");
    connect(disconnect, &QAction::triggered, this, [this] {
        bench_.dev.vCloseComm();
        setWindowTitle("VR31Bench");
    });
    actions_["IDR_MENU_DISCONNECT"] = disconnect;
    QMenu* help = menuBar()->addMenu("&Help");
    menus_["IDR_MENU_HELP"] = help;
    add(help, "IDR_MENU_ABOUT", "&About", [this] {
        QMessageBox::about(this, qs(bench_.lang.GetLabel("IDD100_Title")),
                           "VR31Bench " + QString(KOVA_VERSION_TEXT) +
                               "\nService and test tool of the banknote deposit module.");
    });
}

// The order matters. Labels come first, so the login dialog and messages use the chosen language.
// A failed or cancelled login returns before loggedIn is set. With options.login off, the tool
// starts logged in. applyAccess(2) builds the tabs for level 2 before page 0 is shown.
bool CMainDlg::start() {
    relabelAll();
    if (options_.login && !login()) return false;
    bench_.loggedIn = true;
    applyAccess(2);
    showPage(0);
    if (options_.connect) connectModule();
    tab1->setDivShown(bench_.deviceType == 2);
    return true;
}

// Cancel gives false; otherwise the secrets object alone decides whether the name and password
// pass.
bool CMainDlg::login() {
    CLoginDlg dialog(bench_, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    return bench_.secrets.checkLogin(dialog.user->text().toStdString(),
                                     dialog.password->text().toStdString());
}

// An empty language text keeps the current caption. Tabs are looked up by page because rebuildTabs
// may have removed some, and an index of -1 is skipped. bench_.texts is refreshed so later
// messages use the new language. The two language actions must exist, and buildMenus creates them.
void CMainDlg::relabelAll() {
    for (const auto& [key, action] : actions_) {
        const std::string text = bench_.lang.GetLabel(key);
        if (!text.empty()) action->setText(qs(text));
    }
    for (const auto& [key, menu] : menus_) {
        const std::string text = bench_.lang.GetLabel(key);
        if (!text.empty()) menu->setTitle(qs(text));
    }
    for (int i = 0; i < 5; ++i) {
        const int index = tabs->indexOf(pages[i]);
        const std::string text = bench_.lang.GetLabel(kTabKeys[i]);
        if (index >= 0 && !text.empty()) tabs->setTabText(index, qs(text));
    }
    bench_.texts = bench_.lang.texts();
    relabelDialog(this, 102, bench_.lang);
    tab1->relabel();
    tab2->relabel();
    actions_["IDR_MENU_CHINESE"]->setChecked(bench_.lang.isChinese());
    actions_["IDR_MENU_ENGLISH"]->setChecked(!bench_.lang.isChinese());
}

// Switching the language only reloads the labels; the pages' state and any running work are left
// as they are.
void CMainDlg::selectLanguage(const char* name) {
    bench_.lang.SelectLanguage(name);
    relabelAll();
}

// Signals are blocked, so emptying and refilling the tabs does not reach tabChanged and its leave
// guard. removeTab does not delete a page, so an omitted page 1 or 2 is hidden and kept in pages
// for a later rebuild. Pages 0, 3 and 4 are always added.
void CMainDlg::rebuildTabs(bool withTab2, bool withTab3) {
    const bool blocked = tabs->blockSignals(true);
    while (tabs->count() > 0) tabs->removeTab(0);
    for (int i = 0; i < 5; ++i) {
        if ((i == 1 && !withTab2) || (i == 2 && !withTab3)) {
            pages[i]->hide();
            continue;
        }
        tabs->addTab(pages[i], qs(bench_.lang.GetLabel(kTabKeys[i])));
    }
    tabs->blockSignals(blocked);
}

// The steps run in this order. The tabs are rebuilt for the level, page 1's buttons and page 2's
// enabled state are set, relabelAll gives the freshly added tabs their captions, and page 0 is
// shown.
void CMainDlg::applyAccess(int level) {
    bench_.accessLevel = level;
    const AccessView view = accessView(level);
    rebuildTabs(view.tab2, view.tab3);
    tab1->applyAccess(view);
    tab2->setAllEnabled(view.page2Enabled);
    relabelAll();
    showPage(0);
}

// Does nothing when the page has no tab. The switch is made with signals blocked, so the leave
// guard is skipped, and current_ is set here because tabChanged does not run.
void CMainDlg::showPage(int page) {
    const int index = tabs->indexOf(pages[page]);
    if (index < 0) return;
    const bool blocked = tabs->blockSignals(true);
    tabs->setCurrentIndex(index);
    tabs->blockSignals(blocked);
    current_ = pages[page];
}

// Only leaving tab1 is guarded. For example, with Initialize still running, a click on another tab
// makes mayLeave refuse. tab1 is then selected again with signals blocked, so this handler does
// not run again, and current_ stays tab1.
void CMainDlg::tabChanged(int index) {
    QWidget* wanted = tabs->widget(index);
    if (current_ == tab1 && wanted != tab1 && !tab1->mayLeave()) {
        const bool blocked = tabs->blockSignals(true);
        tabs->setCurrentWidget(tab1);
        tabs->blockSignals(blocked);
        return;
    }
    current_ = wanted;
}

// A failed open puts back the plain title, so the title never names a link that is not open.
void CMainDlg::connectModule() {
    if (bench_.dev.iOpenComm() != 0) {
        setWindowTitle("VR31Bench");
        message(this, bench_.texts.common(3), bench_.texts.communication(9), Icon::Information);
        return;
    }
    setWindowTitle(connectedTitle(bench_));
}

void CMainDlg::errorCodeQuery() {
    CEditBoxDlg dialog(bench_, this, false);
    if (dialog.exec() != QDialog::Accepted) return;
    message(this, bench_.texts.common(3),
            bench_.texts.errorTextTyped(dialog.edit->text().toStdString()), Icon::Information);
}

// The entered code is ignored unless someone is logged in. A negative level from the secrets means
// the code is not known, and the access stays as it was.
void CMainDlg::advancedOperation() {
    CEditBoxDlg dialog(bench_, this, true);
    if (dialog.exec() != QDialog::Accepted || !bench_.loggedIn) return;
    const int level = bench_.secrets.levelForCode(dialog.edit->text().toStdString());
    if (level >= 0) applyAccess(level);
}

// Page 1's workers are stopped and joined before the window accepts the close.
void CMainDlg::closeEvent(QCloseEvent* event) {
    tab1->shutdown();
    event->accept();
}

}  // namespace vr31bench
