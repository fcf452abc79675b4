// The main window: builds its actions, menus and toolbar, follows the session's state in their
// enabled and checked marks, and runs each command through the plain classes.
#include "MainWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <QActionGroup>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <cstring>
#include <limits>

#include "AboutDialog.h"
#include "AnsiText.h"
#include "CommandIds.h"
#include "FilterDialog.h"
#include "FindDialog.h"
#include "HistoryDepthDialog.h"
#include "RowModel.h"
#include "tailscope/FontFile.h"
#include "tailscope/PrintRows.h"

namespace tailscope {

namespace {

// This title constant is not read anywhere in this file.
constexpr const char* kRealTimeTitle = "Tailscope for Windows";

// Default message texts (UTF-8), used when the language file lacks the key.
struct DefaultText {
    int key;
    const char* text;
};
// Fallback texts for message keys 6 to 20, looked up by defaultText. Key 16 has no entry.
constexpr DefaultText kDefaults[] = {
    {6, "打开已有文件 Ctrl+0"},
    {7, "查找 Ctrl+F"},
    {8, "清除日志 Ctrl+X"},
    {9, "显示最新日志 Ctrl+H"},
    {10, "信息过滤 Ctrl+T"},
    {11, "显示字体选择"},
    {12, "重启接收 Ctrl+R"},
    {13, "暂停接收 Ctrl+S"},
    {14, "找不到%s"},
    {15, "查找"},
    {17, "不能打开文件: %s进行读取!"},
    {18, "实时日志查看工具"},
    {19, "没有符合日志文件格式的信息!"},
    {20, "文件读取提示信息"},
};

// Does a linear search of kDefaults and returns an empty string for an unknown key. The caller
// then gets the language file's text or nothing.
const char* defaultText(int key) {
    for (const auto& d : kDefaults)
        if (d.key == key) return d.text;
    return "";
}

// Keeps only the text before the first tab, so "&Open\tCtrl+O" becomes "&Open". Text without a tab
// comes back unchanged.
QString withoutAccelerator(const QString& text) {
    return text.section('\t', 0, 0);
}

// Turns a Qt font into the record kept in the Font file. A point-sized font is converted to pixels
// at the given DPI, rounded to the nearest pixel: 10 pt at 96 DPI is 10*96/72 + 0.5 = 13.83,
// stored as 13.
LogFontRecord toLogFont(const QFont& font, int dpiY) {
    // Value-initialisation zeroes faceName, so the strncpy below always leaves a terminating zero.
    LogFontRecord r{};
    const int pixels = font.pixelSize() > 0
                           ? font.pixelSize()
                           : static_cast<int>(font.pointSizeF() * dpiY / 72.0 + 0.5);
    // The pixel height is stored as a negative number. fromLogFont accepts either sign.
    r.height = -pixels;
    r.weight = font.weight();
    r.italic = font.italic();
    r.underline = font.underline();
    r.strikeOut = font.strikeOut();
    const std::string face = toAnsi(font.family());
    // Copies at most sizeof faceName - 1 bytes, so a longer family name is cut short but stays
    // terminated.
    std::strncpy(r.faceName, face.c_str(), sizeof r.faceName - 1);
    return r;
}

QFont fromLogFont(const LogFontRecord& r) {
    // strnlen bounds the name by the array size, so a record read from disk without a terminator
    // cannot run past faceName.
    QFont font(fromAnsi(std::string_view(r.faceName, strnlen(r.faceName, sizeof r.faceName))));
    // A height of 0 keeps Qt's default size. Otherwise the absolute value becomes the pixel size.
    if (r.height != 0) font.setPixelSize(r.height < 0 ? -r.height : r.height);
    // Only a positive weight is applied. It is clamped to 1..1000, the range QFont::Weight
    // accepts.
    if (r.weight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(r.weight, 1, 1000)));
    font.setItalic(r.italic != 0);
    font.setUnderline(r.underline != 0);
    font.setStrikeOut(r.strikeOut != 0);
    return font;
}

}  // namespace

// The order of steps here matters. The catalog is loaded before any text is read, and the actions
// must exist before the settings set their checked marks. The view must exist before loadFont, and
// the model and menus before applyLanguage.
MainWindow::MainWindow(const std::filesystem::path& folder, const std::filesystem::path& socketPath,
                       QWidget* parent)
    : QMainWindow(parent),
      folder_(folder),
      settings_(folder / "TAILSCOPE.ini"),
      language_(folder / "Language" / "TAILSCOPE") {
    setObjectName("Tailscope");
    setGeometry(100, 100, 800, 600);
    // Loading the catalog must come before applyLanguage, the dialog font and the Font file path
    // are used.
    language_.load();

    // The model holds a reference to session_, which is built before the body runs.
    model_ = new RowModel(session_, this);
    view_ = new QTableView(this);
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setStyleSheet("QTableView { background: white; }");
    setCentralWidget(view_);

    buildActions();
    buildMenus();

    progress_ = new QProgressBar;
    progress_->setRange(0, 1000);
    progress_->setMaximumWidth(240);
    cancelButton_ = new QPushButton("Cancel");
    statusBar()->addPermanentWidget(progress_);
    statusBar()->addPermanentWidget(cancelButton_);
    progress_->hide();
    cancelButton_->hide();
    connect(cancelButton_, &QPushButton::clicked, this, &MainWindow::cancelLoad);
    loadTimer_.setInterval(30);
    connect(&loadTimer_, &QTimer::timeout, this, &MainWindow::drainLoadedBlocks);

    // Settings read once at start-up.
    session_.setMaxSize(settings_.maxSize());
    // The max size is set first because boundDepth bounds the stored depth against
    // session_.maxSize().
    session_.setHistoryDepth(
        ViewerSession::boundDepth(settings_.historyDepth(), session_.maxSize()));
    Filter f;
    f.type = settings_.filterType();
    f.valueIndex = settings_.filterValue();
    session_.setFilter(f);
    autoScroll_ = settings_.autoScroll();
    // AutoScroll's toggled signal is already connected to onAutoScroll. If the mark changes here,
    // that slot runs and writes the same value back to the settings.
    action(ids::AutoScroll)->setChecked(autoScroll_);
    const bool onTop = settings_.alwaysOnTop();
    action(ids::AlwaysOnTop)->setChecked(onTop);
    // When the action's mark changed, onAlwaysOnTop has already set this flag. Setting it again
    // does no harm and covers the case where no toggled signal was emitted.
    if (onTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    loadFont();
    // With no font name in the language file, dialogFont_ stays a default QFont. A size of 0 or
    // less keeps the default size.
    if (!language_.fontName().empty()) {
        dialogFont_ = QFont(fromAnsi(language_.fontName()));
        if (language_.fontSize() > 0) dialogFont_.setPointSize(language_.fontSize());
    }
    applyLanguage();

    if (!socketPath.empty()) {
        std::string error;
        // A failed listen leaves live_ empty. The window then runs with file input only and shows
        // the error text in the status bar.
        live_ = LiveSocketServer::listen(socketPath, &error);
        if (live_) {
            // The notifier fires when the server's poll descriptor is readable, and pumpLive
            // drains it.
            liveNotifier_ = new QSocketNotifier(live_->pollFd(), QSocketNotifier::Read, this);
            connect(liveNotifier_, &QSocketNotifier::activated, this, &MainWindow::pumpLive);
        } else {
            statusBar()->showMessage(QString::fromStdString(error));
        }
    }
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::askAtLogout);
#endif
    // The enabled and checked marks are set only after the session has its settings and filter.
    updateStates();
    updateCaption();
}

MainWindow::~MainWindow() {
    // Resetting the loader first stops it before the settings are written and the members go away.
    loader_.reset();
    // The filter cleared for the file is not kept: the live one goes back to the settings.
    if (session_.fileMode()) {
        const Filter& live = session_.liveFilter();
        settings_.setFilterIndexes(live.type, live.valueIndex);
    }
}

// Returns nullptr for an id that buildActions did not register. Callers that use the result
// directly rely on the id being one of the built-in ones.
QAction* MainWindow::action(unsigned id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QString MainWindow::text(int key, const char* fallbackUtf8) const {
    // The UTF-8 fallback is turned into the ANSI code page because the catalog works in that
    // encoding. The result is turned back into a QString.
    return fromAnsi(language_.text(key, toAnsi(QString::fromUtf8(fallbackUtf8))));
}

void MainWindow::warning(const QString& caption, const QString& message) {
    // When a sink is set, tests get the caption and text instead of a modal box.
    if (warn_) {
        warn_(caption, message);
        return;
    }
    QMessageBox::warning(this, caption, message);
}

void MainWindow::buildActions() {
    struct Spec {
        unsigned id;
        const char* text;
        QKeySequence key;
        QStyle::StandardPixmap icon;
        bool checkable;
        void (MainWindow::*slot)();
    };
    // The id, label with shortcut hint, key, standard icon, checkability and slot of each command.
    // Exit, AutoScroll and AlwaysOnTop have no slot here because they are wired to close or to
    // toggled(bool) below.
    const Spec specs[] = {
        {ids::Open, "&Open\tCtrl+O", QKeySequence("Ctrl+O"), QStyle::SP_DialogOpenButton, false,
         &MainWindow::onOpen},
        {ids::StopReceiving, "Sto&p Receiving\tCtrl+P", QKeySequence("Ctrl+P"),
         QStyle::SP_MediaPause, true, &MainWindow::onStopReceiving},
        {ids::RealTimeAccept, "&Real Time Accept\tCtrl+R", QKeySequence("Ctrl+R"),
         QStyle::SP_MediaPlay, true, &MainWindow::onRealTimeAccept},
        {ids::Exit, "E&xit", {}, QStyle::SP_DialogCloseButton, false, nullptr},
        {ids::Find, "&Find\tCtrl+F", QKeySequence("Ctrl+F"), QStyle::SP_FileDialogContentsView,
         false, &MainWindow::onFind},
        {ids::Filter, "Fi&lter\tCtrl+T", QKeySequence("Ctrl+T"), QStyle::SP_FileDialogListView,
         false, &MainWindow::onFilter},
        {ids::ClearDisplay, "Clear &Display\tCtrl+D", QKeySequence("Ctrl+D"),
         QStyle::SP_DialogResetButton, false, &MainWindow::onClearDisplay},
        {ids::Font, "&Font", {}, QStyle::SP_FileDialogDetailedView, false, &MainWindow::onFont},
        {ids::HistoryDepth, "&History Depth\tCtrl+H", QKeySequence("Ctrl+H"),
         QStyle::SP_FileDialogInfoView, false, &MainWindow::onHistoryDepth},
        {ids::AutoScroll, "&Auto Scroll\tCtrl+U", QKeySequence("Ctrl+U"), QStyle::SP_ArrowDown,
         true, nullptr},
        {ids::AlwaysOnTop, "Always &On Top", {}, QStyle::SP_TitleBarShadeButton, true, nullptr},
        {ids::About, "&About", {}, QStyle::SP_MessageBoxInformation, false, &MainWindow::onAbout},
    };
    for (const Spec& s : specs) {
        auto* a = new QAction(QString::fromUtf8(s.text).section('\t', 0, 0), this);
        // The built-in label, without the tab part, is remembered so applyLanguage can restore it
        // when a language lacks that id.
        builtInTexts_[a] = a->text();
        a->setIcon(style()->standardIcon(s.icon));
        if (!s.key.isEmpty()) a->setShortcut(s.key);
        a->setCheckable(s.checkable);
        if (s.slot) connect(a, &QAction::triggered, this, s.slot);
        actions_[s.id] = a;
    }
    // The menu shows Ctrl+H; Ctrl+L opens the dialog as well.
    action(ids::HistoryDepth)->setShortcuts({QKeySequence("Ctrl+H"), QKeySequence("Ctrl+L")});
    // Exit closes the window. The destructor then writes the live filter back when the window was
    // in file mode.
    connect(action(ids::Exit), &QAction::triggered, this, &QWidget::close);
    connect(action(ids::AutoScroll), &QAction::toggled, this, &MainWindow::onAutoScroll);
    connect(action(ids::AlwaysOnTop), &QAction::toggled, this, &MainWindow::onAlwaysOnTop);

    QToolBar* bar = addToolBar("Tailscope");
    bar->setMovable(false);
    // Toolbar order is fixed here and differs from the menu order. Exit, AutoScroll, AlwaysOnTop
    // and About are menu-only.
    for (unsigned id : {ids::Open, ids::Find, ids::ClearDisplay, ids::HistoryDepth, ids::Filter,
                        ids::Font, ids::RealTimeAccept, ids::StopReceiving})
        bar->addAction(action(id));
}

void MainWindow::buildMenus() {
    struct Popup {
        const char* title;
        std::vector<unsigned> entries;  // 0 is a separator
    };
    const Popup popups[] = {
        {"&File", {ids::Open, ids::StopReceiving, ids::RealTimeAccept, 0, ids::Exit}},
        {"&Edit", {ids::Find, ids::Filter, ids::ClearDisplay}},
        {"F&ormat", {ids::Font, ids::HistoryDepth}},
        {"&View", {ids::AutoScroll, ids::AlwaysOnTop}},
        {"&Help", {ids::About}},
    };
    // Popup keys are "|" plus the popup's position: File is "|0" and Format is "|2". The Language
    // submenu added to Format gets "|2|2".
    int position = 0;
    for (const Popup& p : popups) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(p.title));
        // The built-in title is stored on the menu itself so applyLanguage can restore it for a
        // language that has no entry for that key.
        menu->setProperty("builtInTitle", menu->title());
        popups_.emplace_back(menu, QString("|%1").arg(position));
        for (unsigned id : p.entries) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(action(id));
        }
        if (position == 2) {
            languageMenu_ = menu->addMenu("&Language");
            languageMenu_->setProperty("builtInTitle", languageMenu_->title());
            popups_.emplace_back(languageMenu_, "|2|2");
        }
        ++position;
    }
}

// Rebuilds the Language submenu from the catalog. Position 0 is Default and file entries follow at
// 1..n. Each item switches the language by its position.
void MainWindow::buildLanguageMenu() {
    // clear() deletes the old items, and the old group is replaced. Each rebuild thus starts
    // empty, with a new exclusive group.
    languageMenu_->clear();
    delete languageGroup_;
    languageGroup_ = new QActionGroup(this);
    auto add = [this](const QString& label, std::size_t position, unsigned id) {
        QAction* a = languageMenu_->addAction(label);
        a->setCheckable(true);
        a->setData(QVariant::fromValue<qulonglong>(position));
        // Command ids continue from LanguageDefault: the first file entry gets LanguageDefault +
        // 1.
        a->setProperty("commandId", id);
        languageGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, position] { switchLanguage(position); });
        return a;
    };
    QAction* byDefault = add("Default", 0, ids::LanguageDefault);
    // A menu text for the Default id that is missing or empty keeps the built-in label "Default".
    if (auto t = language_.menuText(std::to_string(ids::LanguageDefault)); t && !t->empty())
        byDefault->setText(fromAnsi(*t));
    languageMenu_->addSeparator();
    const auto entries = language_.menuEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        add(fromAnsi(entries[i]), i + 1, static_cast<unsigned>(ids::LanguageDefault + 1 + i));
    // The separator is not in the group, so group index i is position i: 0 is Default and 1 is the
    // first entry. An index past the end checks nothing.
    if (const auto checked = language_.checkedEntry()) {
        const auto group = languageGroup_->actions();
        if (*checked < std::size_t(group.size()))
            group[static_cast<int>(*checked)]->setChecked(true);
    }
}

void MainWindow::applyLanguage() {
    QStringList titles;
    for (const auto& t : language_.columnTitles()) titles << fromAnsi(t);
    model_->setColumnTitles(titles);
    // Column 5 gets 150 pixels and every other column 110. The last column still stretches to the
    // view's width.
    for (int c = 0; c < titles.size(); ++c) view_->setColumnWidth(c, c == 5 ? 150 : 110);

    // Every action first goes back to its built-in text and loses any separator mark. A switch to
    // a language without an entry for some id then drops the previous language's text for it.
    for (auto& [a, builtIn] : builtInTexts_) {
        a->setText(builtIn);
        a->setSeparator(false);
    }
    for (const auto& [id, a] : actions_) {
        // Entries are keyed by the decimal command id. An empty entry turns the action into a
        // separator. A non-empty one replaces the text, with anything after a tab cut off.
        if (auto t = language_.menuText(std::to_string(id))) {
            if (t->empty())
                a->setSeparator(true);
            else
                a->setText(withoutAccelerator(fromAnsi(*t)));
        }
    }
    for (auto& [menu, key] : popups_) {
        const auto t = language_.menuText(key.toStdString());
        menu->setTitle(t ? fromAnsi(*t) : menu->property("builtInTitle").toString());
    }
    // Pairs each toolbar action with the message key of its tooltip. Keys without a language text
    // fall back to kDefaults.
    const std::pair<unsigned, int> tips[] = {
        {ids::Open, 6},    {ids::Find, 7},  {ids::ClearDisplay, 8},    {ids::HistoryDepth, 9},
        {ids::Filter, 10}, {ids::Font, 11}, {ids::RealTimeAccept, 12}, {ids::StopReceiving, 13}};
    for (const auto& [id, key] : tips) action(id)->setToolTip(text(key, defaultText(key)));
    // The Language menu is built last, because its Default label and entries come from the catalog
    // just applied.
    buildLanguageMenu();
}

void MainWindow::switchLanguage(std::size_t position) {
    // When the catalog cannot switch, all texts stay as they were.
    if (!language_.switchTo(position)) return;
    applyLanguage();
}

void MainWindow::updateStates() {
    const bool receiving = session_.receiving();
    // Stop Receiving and Real Time Accept mirror each other. Only the one that changes the mode is
    // enabled, and the checked one shows the current mode.
    action(ids::StopReceiving)->setEnabled(receiving);
    action(ids::StopReceiving)->setChecked(!receiving);
    action(ids::RealTimeAccept)->setEnabled(!receiving);
    action(ids::RealTimeAccept)->setChecked(receiving);
    const bool hasRows = session_.rowCount() > 0;
    action(ids::ClearDisplay)->setEnabled(hasRows);
    action(ids::Find)->setEnabled(hasRows);
    // History depth can only be changed in live mode.
    action(ids::HistoryDepth)->setEnabled(!session_.fileMode());
}

void MainWindow::updateCaption() {
    const QString title = fromAnsi(session_.titleText());
    setWindowTitle(QString("%1 - %2").arg("Tailscope", title.isEmpty() ? "(untitled)" : title));
}

void MainWindow::receiveRecord(const LiveLogRecord& record) {
    // A false result means the session did not add the record. Nothing in the window changes then.
    if (!session_.receive(record)) return;
    // A row count of exactly 1 means the list just went from empty to non-empty. Only then do
    // ClearDisplay and Find need enabling, which saves an updateStates call per record.
    if (session_.rowCount() == 1) updateStates();
    if (autoScroll_) view_->scrollToBottom();
}

void MainWindow::pumpLive() {
    const bool scroll = autoScroll_;
    autoScroll_ = false;  // one scroll per batch, not per record
    // A small budget per wake-up keeps the window responsive under a flood of senders.
    live_->pump([this](const LiveLogRecord& r) { receiveRecord(r); }, 64);
    // The saved flag is restored before the single scroll, so a batch of up to 64 records causes
    // one scroll at most.
    autoScroll_ = scroll;
    if (autoScroll_) view_->scrollToBottom();
    updateStates();
}

void MainWindow::onOpen() {
    // Receiving stops before the file dialog opens. Cancelling the dialog leaves it stopped.
    session_.stopReceiving();
    updateStates();
    const QString path = QFileDialog::getOpenFileName(
        this, "Open", QString(),
        "Text Files (*.TXT *.txt);;ASCII Files (*.ASC *.asc);;All Files (*)");
    if (path.isEmpty()) return;
    startFileLoad(path);
}

void MainWindow::startFileLoad(const QString& path) {
    // Any running load is cancelled first, so only one loader and queue exist at a time.
    cancelLoad();
    session_.stopReceiving();
    const std::string native = path.toStdString();
    {
        // Checked here so the box shows at once; the loader reports later read failures.
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            warning("Tailscope",
                    QString::fromUtf8(
                        formatText(toAnsi(text(17, defaultText(17))), toAnsi(path)).c_str()));
            // On failure the title shows the text of key 18, and the load does not start.
            session_.setTitleText(toAnsi(text(18, defaultText(18))));
            updateCaption();
            updateStates();
            return;
        }
        ::close(fd);
    }
    loadingName_ = path;
    find_.reset();
    // The session enters file mode with just the file name as its title. The find state is reset
    // so a new search starts fresh in the file's rows.
    session_.beginFile(toAnsi(QFileInfo(path).fileName()));
    updateCaption();
    updateStates();
    // The loader thread writes to this queue through the callbacks below. Each callback holds its
    // own shared_ptr, so the queue outlives a reset of loadQueue_ while the thread runs.
    auto queue = std::make_shared<LoadQueue>();
    loadQueue_ = queue;
    LoadSink sink;
    sink.block = [queue](std::unique_ptr<FileRecordBlock> b) {
        std::lock_guard lock(queue->mutex);
        queue->blocks.push_back(std::move(b));
    };
    sink.progress = [queue](std::uint64_t done, std::uint64_t total) {
        std::lock_guard lock(queue->mutex);
        queue->done = done;
        queue->total = total;
    };
    progress_->setValue(0);
    progress_->show();
    cancelButton_->show();
    loader_ = std::make_unique<FileLoader>(native, std::move(sink), [queue](LoadStatus s) {
        std::lock_guard lock(queue->mutex);
        queue->finished = true;
        queue->status = s;
    });
    // The 30 ms timer moves parsed blocks into the list on the GUI thread via drainLoadedBlocks.
    loadTimer_.start();
}

// Runs on each timer tick. It copies the loader's output under the lock, then adds blocks outside
// it, so the loader is never blocked while rows are added.
void MainWindow::drainLoadedBlocks() {
    if (!loadQueue_) return;
    std::uint64_t done, total;
    bool finished;
    LoadStatus status;
    {
        std::lock_guard lock(loadQueue_->mutex);
        for (auto& b : loadQueue_->blocks) pendingBlocks_.push_back(std::move(b));
        loadQueue_->blocks.clear();
        done = loadQueue_->done;
        total = loadQueue_->total;
        finished = loadQueue_->finished;
        status = loadQueue_->status;
    }
    // Many blocks come at once when the second half of a large file is handed over, and under a
    // filter each block is read through: a share per tick keeps the window responsive.
    const bool added = addPendingBlocks(20);
    // The progress bar runs from 0 to 1000: 512 KiB done of 2 MiB gives 524288*1000/2097152 = 250.
    if (total > 0) progress_->setValue(static_cast<int>(done * 1000 / total));
    if (added) updateStates();
    // finishLoad clears pendingBlocks_, so the load finishes only once the loader has finished and
    // every waiting block has been added.
    if (finished && pendingBlocks_.empty()) finishLoad(status);
}

bool MainWindow::addPendingBlocks(qint64 budgetMs) {
    QElapsedTimer clock;
    clock.start();
    bool added = false;
    // The first block is always added whatever the budget. Further blocks are added only while the
    // elapsed time is below budgetMs. A budget of the qint64 maximum adds them all.
    while (!pendingBlocks_.empty() && (!added || clock.elapsed() < budgetMs)) {
        session_.addFileBlock(std::move(pendingBlocks_.front()));
        pendingBlocks_.pop_front();
        added = true;
    }
    return added;
}

void MainWindow::cancelLoad() {
    // Without a running loader there is nothing to cancel. startFileLoad and onRealTimeAccept rely
    // on that.
    if (!loader_) return;
    loader_->cancel();
    loader_.reset();  // joins; the blocks parsed so far stay shown
    // Anything the loader queued before the join is taken and fully added, so every block parsed
    // so far shows.
    drainLoadedBlocks();
    addPendingBlocks(std::numeric_limits<qint64>::max());
    finishLoad(LoadStatus::Cancelled);
}

void MainWindow::finishLoad(LoadStatus status) {
    // The timer stops first so no tick runs drainLoadedBlocks on the queue being released.
    loadTimer_.stop();
    loader_.reset();
    loadQueue_.reset();
    pendingBlocks_.clear();
    progress_->hide();
    cancelButton_->hide();
    updateStates();
    // A cancelled load only shows a five-second status message. A file that could not be opened
    // gets the key 17 box. A completed load with no records gets the key 19 box with the key 20
    // caption.
    if (status == LoadStatus::Cancelled) {
        statusBar()->showMessage("Cancelled", 5000);
    } else if (status == LoadStatus::CannotOpen) {
        warning("Tailscope",
                fromAnsi(formatText(language_.text(17, toAnsi(QString::fromUtf8(defaultText(17)))),
                                    toAnsi(loadingName_))));
    } else if (session_.fileRecordCount() == 0) {
        warning(text(20, defaultText(20)), text(19, defaultText(19)));
    }
}

void MainWindow::onStopReceiving() {
    session_.stopReceiving();
    updateStates();
}

void MainWindow::onRealTimeAccept() {
    // The mode is read before realTimeAccept changes it, to know whether file-mode state has to be
    // reset.
    const bool wasFile = session_.fileMode();
    cancelLoad();
    session_.realTimeAccept();
    if (wasFile) {
        find_.reset();
        const Filter& f = session_.filter();
        // After a file session, the filter now in effect is written back to the settings.
        settings_.setFilterIndexes(f.type, f.valueIndex);
    }
    updateStates();
    updateCaption();
}

void MainWindow::onClearDisplay() {
    session_.clearDisplay();
    find_.reset();
    updateStates();
}

void MainWindow::applyFilter(const Filter& filter) {
    session_.setFilter(filter);
    // The indexes are saved at once, so the next start uses the same filter.
    settings_.setFilterIndexes(filter.type, filter.valueIndex);
    updateStates();
}

void MainWindow::onFilter() {
    // The dialog opens on the session's current type and value indexes.
    FilterDialog dialog(settings_, language_, session_.filter().type, session_.filter().valueIndex,
                        this);
    if (dialog.exec() == QDialog::Accepted) applyFilter(dialog.chosen());
}

void MainWindow::applyHistoryDepth(int depth) {
    session_.setHistoryDepth(depth);
    // The settings get the depth the session holds after the call, not the raw number from the
    // dialog.
    settings_.setHistoryDepth(session_.historyDepth());
}

void MainWindow::onHistoryDepth() {
    HistoryDepthDialog dialog(session_.historyDepth(), language_, this);
    dialog.setFont(dialogFont_);
    if (dialog.exec() == QDialog::Accepted) applyHistoryDepth(dialog.depth());
}

void MainWindow::onFind() {
    // The find dialog is made once and reused. Its field keeps the last text between openings.
    if (!findDialog_) {
        findDialog_ = new FindDialog(language_, this);
        findDialog_->setFont(dialogFont_);
        connect(findDialog_, &FindDialog::findNext, this, &MainWindow::findNext);
    }
    // Each opening of the dialog resets the find state.
    find_.reset();
    findDialog_->show();
    findDialog_->raise();
    findDialog_->activateWindow();
}

void MainWindow::findNext(const QString& needle) {
    const std::string ansi = toAnsi(needle);
    // The rows are given to FindState as callbacks over the session, so the search reads row
    // numbers and messages without copying them.
    FindState::Rows rows{session_.rowCount(),
                         [this](std::size_t i) { return session_.row(i).number; },
                         [this](std::size_t i) { return session_.row(i).texts.message; }};
    if (const auto found = find_.findNext(ansi, rows)) {
        view_->setFocus();
        view_->selectRow(static_cast<int>(*found));
        view_->scrollTo(model_->index(static_cast<int>(*found), 0));
        return;
    }
    // The key 15 text is the caption. The key 14 text is a format with the searched text filled
    // in.
    warning(
        text(15, defaultText(15)),
        fromAnsi(formatText(language_.text(14, toAnsi(QString::fromUtf8(defaultText(14)))), ansi)));
}

void MainWindow::loadFont() {
    // The font comes from the Font file in the language folder. A missing or unreadable record
    // falls back to the system's fixed-width font.
    const auto record = readFontFile(language_.folder() / "Font");
    view_->setFont(record ? fromLogFont(*record)
                          : QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void MainWindow::onFont() {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, view_->font(), this);
    if (!ok) return;
    view_->setFont(font);
    std::error_code ec;
    // A failure to create the folder is ignored here, and the write is tried anyway.
    std::filesystem::create_directories(language_.folder(), ec);
    // The chosen font is saved with the window's logical vertical DPI, so point sizes become pixel
    // heights.
    writeFontFile(language_.folder() / "Font", toLogFont(font, logicalDpiY()));
}

void MainWindow::onAutoScroll(bool on) {
    autoScroll_ = on;
    settings_.setAutoScroll(on);
}

void MainWindow::onAlwaysOnTop(bool on) {
    settings_.setAlwaysOnTop(on);
    const bool visible = isVisible();
    // In Qt, changing window flags hides the widget, so a window that was visible is shown again.
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) show();
}

void MainWindow::onAbout() {
    AboutDialog dialog(language_, this);
    dialog.setFont(dialogFont_);
    dialog.exec();
}

void MainWindow::askAtLogout(QSessionManager& manager) {
#ifndef QT_NO_SESSIONMANAGER
    // Without permission to interact, no question is asked and the logout goes on.
    if (!manager.allowsInteraction()) return;
    const QString title = fromAnsi(session_.titleText());
    const auto answer = QMessageBox::question(
        this, "Tailscope",
        QString("Save current changes in %1?").arg(title.isEmpty() ? "(untitled)" : title),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The interaction is released before the answer is acted on. Any answer other than No cancels
    // the logout.
    manager.release();
    if (answer != QMessageBox::No) manager.cancel();
#else
    (void)manager;
#endif
}

}  // namespace tailscope
