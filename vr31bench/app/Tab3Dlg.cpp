// Page 3's widgets over the aging tests.
#include "Tab3Dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vr31bench {
namespace {

// The constructor puts the Machine, EMagnet and Custom counters in counts[0], counts[1] and
// counts[2]. This index lines up with them only while the enum keeps those values.
int slot(AgingTest test) {
    return static_cast<int>(test);
}

// The prefix of a test's pause and continue buttons.
const char* runName(AgingTest test) {
    // Custom breaks out to the final return, so Custom and any value not listed both give
    // "Custom".
    switch (test) {
        case AgingTest::Machine:
            return "Mac";
        case AgingTest::EMagnet:
            return "EM";
        case AgingTest::Custom:
            break;
    }
    return "Custom";
}

}  // namespace

// Forwards what the aging workers show to the page's thread; never touches a widget itself.
class CTab3Dlg::Sink : public IAgingSink {
  public:
    // Keeps the page as a raw pointer. The workers are stopped in the page's destructor, through
    // shutdown(), before this sink is destroyed.
    explicit Sink(CTab3Dlg* page) : page_(page) {}
    // The text is copied into the lambda, because the worker's string may be gone by the time the
    // page's thread runs it.
    void showResult(AgingTest, const std::string& text, const tReturnData&) override {
        post([text](CTab3Dlg* p) { p->result->setPlainText(displayText(text)); });
    }
    void showCount(AgingTest test, int count) override {
        post(
            [test, count](CTab3Dlg* p) { p->counts[slot(test)]->setText(QString::number(count)); });
    }
    // Shows a modal critical message on the page's thread, titled with common text 4.
    void logFailed(AgingTest, const std::string& text) override {
        post([text](CTab3Dlg* p) { message(p, p->bench_.texts.common(4), text, Icon::Critical); });
    }
    // Holding changes nothing here. The pause and continue handlers refresh the buttons
    // themselves.
    void held(AgingTest) override {}
    // When a test ends, its start buttons become usable again and its stop, pause and continue
    // buttons are disabled.
    void ended(AgingTest) override {
        post([](CTab3Dlg* p) { p->updateButtons(); });
    }

  private:
    // Queues f onto the page's event loop, with page_ as the context object. The widgets are
    // therefore only touched on that thread, in the order the calls were posted.
    template <typename F>
    void post(F f) {
        QMetaObject::invokeMethod(
            page_, [p = page_, f] { f(p); }, Qt::QueuedConnection);
    }
    CTab3Dlg* page_;
};

// sink_ is built in the initialiser list before tests_ takes a reference to it. clock_ and sink_
// are declared before tests_, so tests_ is destroyed before either of them.
CTab3Dlg::CTab3Dlg(CBench& bench, QWidget* parent)
    : QWidget(parent), bench_(bench), sink_(std::make_unique<Sink>(this)) {
    tests_ = std::make_unique<CAgingTests>(bench_.dev, *sink_, clock_, bench_.dir,
                                           bench_.lang.settingPath());
    auto* layout = new QGridLayout(this);
    // Registers the button in buttons under its name. A second button with the same name would
    // replace the first in the map.
    auto button = [this](QWidget* box, const std::string& name, const char* text, int id) {
        auto* b = new QPushButton(text, box);
        setCtrlId(b, id);
        b->setObjectName(QString::fromStdString(name));
        buttons[name] = b;
        return b;
    };
    auto label = [](QWidget* box, const char* text, int id) {
        auto* l = new QLabel(text, box);
        setCtrlId(l, id);
        return l;
    };
    auto edit = [](QWidget* box, const char* text, bool readOnly) {
        auto* e = new QLineEdit(text, box);
        e->setReadOnly(readOnly);
        return e;
    };

    // A cycle test's group: its time boxes, its counter and its four run buttons, in rows.
    struct Field {
        const char* label;
        int labelId;
        QLineEdit** box;
        const char* value;
        int boxId;
    };
    struct CycleGroup {
        const char* title;
        int titleId;
        std::vector<Field> fields;  // the counter last
        const char* start;
        const char* stop;
        const char* prefix;
        // For example, the machine group gets 1006 for start, 1007 for stop, 1008 for pause and
        // 1009 for continue; the electromagnet group gets 1017 to 1020.
        int firstButtonId;  // start, stop, pause and continue follow one another
    };
    auto cycleGroup = [&](const CycleGroup& g) {
        auto* box = new QGroupBox(g.title, this);
        setCtrlId(box, g.titleId);
        auto* grid = new QGridLayout(box);
        int row = 0;
        for (const Field& f : g.fields) {
            *f.box = edit(box, f.value, f.box == &counts[0] || f.box == &counts[1]);
            setCtrlId(*f.box, f.boxId);
            grid->addWidget(label(box, f.label, f.labelId), row, 0);
            grid->addWidget(*f.box, row++, 1);
        }
        const std::string prefix = g.prefix;
        const int id = g.firstButtonId;
        // Start and stop are keyed by their own text. Pause and continue are keyed as prefix plus
        // "Pause" or "Continue", such as "MacPause". These keys must match runName(), or
        // buttons.at() throws in the handlers and in updateButtons().
        grid->addWidget(button(box, g.start, g.start, id), row, 0);
        grid->addWidget(button(box, g.stop, g.stop, id + 1), row++, 1);
        grid->addWidget(button(box, prefix + "Pause", "Pause", id + 2), row, 0);
        grid->addWidget(button(box, prefix + "Continue", "continue", id + 3), row, 1);
        return box;
    };
    layout->addWidget(cycleGroup({"Machine Life Test",
                                  1001,
                                  {{"Interval Time(ms):", 1002, &interval, "120000", 1003},
                                   {"Cycle Count:", 1004, &counts[0], "0", 1005}},
                                  "MacCycleStart",
                                  "MacCycleStop",
                                  "Mac",
                                  1006}),
                      0, 0);
    layout->addWidget(cycleGroup({"EMagnet Cycle Test",
                                  1010,
                                  {{"Hold Time(ms):", 1011, &hold, "150", 1012},
                                   {"Release Time(ms):", 1013, &release, "300", 1014},
                                   {"Cycle Count:", 1015, &counts[1], "0", 1016}},
                                  "EMagnetCycleStart",
                                  "EMagnetCycleStop",
                                  "EM",
                                  1017}),
                      1, 0);

    // The custom group is built by hand. Its counter counts[2] does not come from a Field, and its
    // pause and continue names "CustomPause" and "CustomContinue" match
    // runName(AgingTest::Custom).
    auto* custom = new QGroupBox("CustomTest", this);
    setCtrlId(custom, 1022);
    auto* c = new QGridLayout(custom);
    palette = new QListWidget(custom);
    script = new QListWidget(custom);
    counts[2] = edit(custom, "0", true);
    setCtrlId(counts[2], 1033);
    c->addWidget(label(custom, "TiredItem", 1023), 0, 0);
    c->addWidget(label(custom, "TiredFlow", 1025), 0, 1);
    c->addWidget(palette, 1, 0);
    c->addWidget(script, 1, 1);
    // Created without a parent; addLayout() below makes it a child of the custom grid.
    auto* runs = new QGridLayout();
    runs->addWidget(button(custom, "CustomStartOnce", "CustomStartOnce", 1027), 0, 0);
    runs->addWidget(button(custom, "CustomCycStart", "CustomCycStart", 1028), 0, 1);
    runs->addWidget(button(custom, "CycleStop", "CycleStop", 1029), 0, 2);
    runs->addWidget(button(custom, "CustomPause", "Pause", 1030), 1, 0);
    runs->addWidget(button(custom, "CustomContinue", "Continue", 1031), 1, 1);
    runs->addWidget(label(custom, "Cycle Count:", 1032), 2, 0);
    runs->addWidget(counts[2], 2, 1);
    c->addLayout(runs, 2, 0, 1, 2);
    layout->addWidget(custom, 0, 1, 2, 1);

    auto* resultBox = new QGroupBox("Result", this);
    setCtrlId(resultBox, 1035);
    auto* r = new QVBoxLayout(resultBox);
    result = new QPlainTextEdit(resultBox);
    result->setReadOnly(true);
    r->addWidget(result);
    layout->addWidget(resultBox, 0, 2, 2, 1);
    layout->addWidget(button(this, "CleanAllCount", "CleanAllCount", 1034), 2, 0);

    // Each counter starts from the count the tests already hold, rather than the "0" it was
    // created with.
    for (AgingTest t : {AgingTest::Machine, AgingTest::EMagnet, AgingTest::Custom})
        counts[slot(t)]->setText(QString::number(tests_->count(t)));

    // buttons.at() throws std::out_of_range if a name has no button, so every name wired below
    // must have been created above.
    auto clicked = [this](const char* name, auto handler) {
        connect(buttons.at(name), &QPushButton::clicked, this, handler);
    };
    clicked("MacCycleStart", [this] { start(AgingTest::Machine, false); });
    clicked("EMagnetCycleStart", [this] { start(AgingTest::EMagnet, false); });
    clicked("CustomStartOnce", [this] { start(AgingTest::Custom, true); });
    clicked("CustomCycStart", [this] { start(AgingTest::Custom, false); });
    clicked("MacCycleStop", [this] { tests_->stop(AgingTest::Machine); });
    clicked("EMagnetCycleStop", [this] { tests_->stop(AgingTest::EMagnet); });
    clicked("CycleStop", [this] { tests_->stop(AgingTest::Custom); });
    // Pause and continue refresh the buttons straight away, because held() does nothing and
    // ended() only fires when a test stops.
    for (AgingTest t : {AgingTest::Machine, AgingTest::EMagnet, AgingTest::Custom}) {
        const std::string prefix = runName(t);
        clicked((prefix + "Pause").c_str(), [this, t] {
            tests_->pause(t);
            updateButtons();
        });
        clicked((prefix + "Continue").c_str(), [this, t] {
            tests_->resume(t);
            updateButtons();
        });
    }
    // Clears the stored counts first, then zeroes all three boxes to match.
    clicked("CleanAllCount", [this] {
        tests_->clearCounts();
        for (QLineEdit* box : counts) box->setText("0");
    });
    // A step goes into the list only if script_ accepts it, which keeps the list widget and
    // script_ the same length and order.
    connect(palette, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (script_.append(item->text().toStdString())) script->addItem(item->text());
    });
    // Because both lists grow in step, the widget row is also the index in script_. takeItem()
    // gives up ownership, so the item is deleted here.
    connect(script, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = script->row(item);
        script_.removeAt(static_cast<std::size_t>(row));
        delete script->takeItem(row);
    });
    // Every name in kPage3Buttons starts as not allowed, so start buttons stay disabled until
    // applyAccess() runs.
    for (const char* name : kPage3Buttons) allowed_[name] = false;
    relabel();
    updateButtons();
}

CTab3Dlg::~CTab3Dlg() {
    shutdown();
}

// The palette is refilled because its step texts come from bench_.texts. The script list and
// script_ are left as they are.
void CTab3Dlg::relabel() {
    relabelDialog(this, 139, bench_.lang);
    fillPalette();
}

void CTab3Dlg::fillPalette() {
    palette->clear();
    for (const std::string& text : agingPalette(bench_.texts)) palette->addItem(qs(text));
}

// Only names that appear in view.page3 change; any other entry keeps its previous value.
void CTab3Dlg::applyAccess(const AccessView& view) {
    for (const auto& [name, state] : view.page3) allowed_[name] = state.enabled;
    updateButtons();
}

// Start buttons need both access and a stopped test. Stop is enabled whenever the test is not
// stopped, whatever the access level. Pause needs Running or Once, and continue needs Paused. The
// custom script can be edited only while the custom test is stopped.
void CTab3Dlg::updateButtons() {
    struct Run {
        AgingTest test;
        std::vector<const char*> starts;
        const char* stop;
    };
    const Run runs[] = {{AgingTest::Machine, {"MacCycleStart"}, "MacCycleStop"},
                        {AgingTest::EMagnet, {"EMagnetCycleStart"}, "EMagnetCycleStop"},
                        {AgingTest::Custom, {"CustomStartOnce", "CustomCycStart"}, "CycleStop"}};
    for (const Run& run : runs) {
        const RunState state = tests_->state(run.test);
        const std::string prefix = runName(run.test);
        for (const char* start : run.starts)
            buttons.at(start)->setEnabled(allowed_[start] && state == RunState::Stopped);
        buttons.at(run.stop)->setEnabled(state != RunState::Stopped);
        buttons.at(prefix + "Pause")
            ->setEnabled(state == RunState::Running || state == RunState::Once);
        buttons.at(prefix + "Continue")->setEnabled(state == RunState::Paused);
    }
    buttons.at("CleanAllCount")->setEnabled(allowed_["CleanAllCount"]);
    const bool editable = tests_->state(AgingTest::Custom) == RunState::Stopped;
    palette->setEnabled(editable);
    script->setEnabled(editable);
}

// All three times are read, whichever test starts. For example, "abc" in the hold box is rewritten
// as 150 and sent as 150 ms. A negative number or an empty box also fails toUInt and falls back to
// the default.
void CTab3Dlg::start(AgingTest test, bool once) {
    // A time that does not read as a number goes back to its default, shown in its box.
    auto readMs = [](QLineEdit* box, unsigned int fallback) {
        bool ok = false;
        const unsigned int value = box->text().trimmed().toUInt(&ok);
        if (ok) return std::chrono::milliseconds(value);
        box->setText(QString::number(fallback));
        return std::chrono::milliseconds(fallback);
    };
    AgingSettings settings;
    settings.interval = readMs(interval, 120000);
    settings.hold = readMs(hold, 150);
    settings.release = readMs(release, 300);
    settings.script = script_.entries();
    settings.once = once;
    // When the test is busy, a message appears and the buttons are left alone. An empty script
    // does nothing on this page. Only a real start refreshes the buttons.
    switch (tests_->start(test, bench_.texts, settings)) {
        case CAgingTests::Start::Busy:
            message(this, bench_.texts.common(3), bench_.texts.at(CTexts::Tab3, 26),
                    Icon::Information);
            break;
        case CAgingTests::Start::EmptyScript:
            break;
        case CAgingTests::Start::Started:
            updateButtons();
            break;
    }
}

// Any active test blocks leaving the page and shows the same "busy" text that start() uses.
bool CTab3Dlg::mayLeave() {
    if (!tests_->anyActive()) return true;
    message(this, bench_.texts.common(3), bench_.texts.at(CTexts::Tab3, 26), Icon::Information);
    return false;
}

// The destructor calls this as well. The workers are stopped, waiting up to one second, before
// tests_ and sink_ are destroyed.
void CTab3Dlg::shutdown() {
    tests_->stopAll(std::chrono::milliseconds(1000));
}

}  // namespace vr31bench
