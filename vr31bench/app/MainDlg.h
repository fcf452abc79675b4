// The main window (dialog 102): menus, the five tabs, login, access levels, connect and
// disconnect, the settings dialogs, the language switch, the leave-page guard and the close.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTabWidget>

#include "Bench.h"
#include "Tab1Dlg.h"
#include "Tab2Dlg.h"

namespace vr31bench {

class CMainDlg : public QMainWindow {
  public:
    struct Options {
        bool login = true;    // ask for the login (tests start already logged in)
        bool connect = true;  // open the link at start
    };
    CMainDlg(CBench& bench, Options options);
    // The start sequence after the window exists; false when the login failed.
    bool start();

    void relabelAll();
    void applyAccess(int level);
    void selectLanguage(const char* name);
    void connectModule();
    void showPage(int page);  // 0..4, when its tab is present

    CTab1Dlg* tab1 = nullptr;
    CTab2Dlg* tab2 = nullptr;
    QWidget* pages[5] = {};
    QTabWidget* tabs = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenus();
    void rebuildTabs(bool withTab2, bool withTab3);
    void tabChanged(int index);
    void errorCodeQuery();
    void advancedOperation();
    bool login();

    CBench& bench_;
    Options options_;
    std::map<std::string, QAction*> actions_;  // by language key
    std::map<std::string, QMenu*> menus_;
    QWidget* current_ = nullptr;
};

}  // namespace vr31bench
