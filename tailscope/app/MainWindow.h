// The viewer's main window: toolbar, menus, the list, the status bar with the file progress, and
// the live socket. It turns commands into calls on the plain classes (ViewerSession, settings,
// language, find) and shows their results; the rules live in those classes.
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tailscope/FileLoader.h"
#include "tailscope/FindState.h"
#include "tailscope/LanguageCatalog.h"
#include "tailscope/LiveSocketServer.h"
#include "tailscope/ViewerSession.h"
#include "tailscope/ViewerSettings.h"

class QAction;
class QActionGroup;
class QMenu;
class QProgressBar;
class QPushButton;
class QSessionManager;
class QSocketNotifier;
class QTableView;

namespace tailscope {

class FindDialog;
class RowModel;

class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    // `folder` holds TAILSCOPE.ini and Language/TAILSCOPE; `socketPath` empty: no live input.
    MainWindow(const std::filesystem::path& folder, const std::filesystem::path& socketPath,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- for the commands and for tests that drive the window without dialogs
    ViewerSession& session() { return session_; }
    QTableView* view() const { return view_; }
    RowModel* model() const { return model_; }
    QAction* action(unsigned id) const;
    QMenu* languageMenu() const { return languageMenu_; }
    const LanguageCatalog& language() const { return language_; }
    const LiveSocketServer* liveServer() const { return live_.get(); }

    void receiveRecord(const LiveLogRecord& record);
    void startFileLoad(const QString& path);
    bool loading() const { return loader_ != nullptr; }
    void cancelLoad();
    void applyFilter(const Filter& filter);
    void applyHistoryDepth(int depth);
    void findNext(const QString& text);
    void switchLanguage(std::size_t position);

    // Warning boxes go here (tests collect them instead of showing modal boxes).
    using WarningSink = std::function<void(const QString& caption, const QString& text)>;
    void setWarningSink(WarningSink sink) { warn_ = std::move(sink); }

  private:
    void buildActions();
    void buildMenus();
    void buildLanguageMenu();
    void applyLanguage();
    void updateStates();
    void updateCaption();
    void pumpLive();
    void drainLoadedBlocks();
    void finishLoad(LoadStatus status);
    // Adds waiting blocks to the list for about `budgetMs` (at least one); whether any was added.
    bool addPendingBlocks(qint64 budgetMs);
    void askAtLogout(QSessionManager& manager);
    void loadFont();

    void onOpen();
    void onStopReceiving();
    void onRealTimeAccept();
    void onFind();
    void onFilter();
    void onClearDisplay();
    void onFont();
    void onHistoryDepth();
    void onAutoScroll(bool on);
    void onAlwaysOnTop(bool on);
    void onAbout();

    QString text(int key, const char* fallbackUtf8) const;
    void warning(const QString& caption, const QString& text);

    std::filesystem::path folder_;
    ViewerSettings settings_;
    LanguageCatalog language_;
    ViewerSession session_;
    FindState find_;
    bool autoScroll_ = false;
    // The dialog font of the language file, made once at start-up (empty family: Qt's default).
    QFont dialogFont_;

    RowModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    FindDialog* findDialog_ = nullptr;
    std::map<unsigned, QAction*> actions_;
    std::vector<std::pair<QMenu*, QString>> popups_;  // each popup with its language key
    std::map<QAction*, QString> builtInTexts_;
    WarningSink warn_;

    std::unique_ptr<LiveSocketServer> live_;
    QSocketNotifier* liveNotifier_ = nullptr;

    // Blocks parsed by the loader thread wait here until the window's timer takes them.
    struct LoadQueue {
        std::mutex mutex;  // guards everything below
        std::vector<std::unique_ptr<FileRecordBlock>> blocks;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        bool finished = false;
        LoadStatus status = LoadStatus::Done;
    };
    std::shared_ptr<LoadQueue> loadQueue_;
    std::deque<std::unique_ptr<FileRecordBlock>> pendingBlocks_;  // taken, not yet in the list
    std::unique_ptr<FileLoader> loader_;
    QString loadingName_;
    QTimer loadTimer_;
};

}  // namespace tailscope
