// The window as a whole: its start, its menus, the splitter between the form
// and the output tabs, its first size and the keyboard. The form's frames
// and fields are built in gui_form.cpp, the Command frame and the runs in
// gui_runs.cpp, and what QSettings keeps in gui_settings.cpp.
#include "window/gui.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "history/view/history_view.h"
#include "window/engine_run.h"
#include "window/record_location.h"
#include "window/sized_widgets.h"

using form::FieldRow;

namespace {

const QString DEFAULT_WINDOW_BACKGROUND = QStringLiteral("#ECECEC");

// The first size fits a 1280x720 screen with room for a window manager's
// frame (title bar and borders) and a panel.
constexpr QSize kFirstSizeBound(1256, 660);
// The output keeps at least this much when the form asks for more room.
constexpr int kShellMinHeight = 120;

}  // namespace

GUI::GUI(Mode full_mode, const QString& tests_file_path, const QString& vendorSwitch, QWidget* parent)
    : QMainWindow(parent),
      _full_mode(full_mode == Mode::Full),
      _tests_file_path(tests_file_path),
      _state(_full_mode, tests_file_path.toStdString(), vendorSwitch.toStdString()) {
    _run = new EngineRun(*this, this);
    connect(_run, &EngineRun::presetPopupOpen, this, [this](bool open) { _set_preset_field_open(open); });
}

GUI::~GUI() {
    // The run calls back into the form while it ends: end it while the form
    // still exists.
    delete _run;
    _run = nullptr;
}

int GUI::start_gui(const QString& version) {
    if (!_settings)
        useSettings(new QSettings(QStringLiteral("Tarvex"), QStringLiteral("TarvexTool")));
    _create_gui(version);
    if (!_geometry_kept())
        resize(firstSize());
    show();
    return QApplication::exec();
}

// ---------------------------------------------------------------------------
// Construction

// The elements are made in this order, which is also the focus chain's
// before _set_tab_order() arranges it.
void GUI::_create_gui(const QString& version) {
    if (_created)
        throw std::logic_error("the window is built once");
    _created = true;

    _version = version;
    setWindowTitle(QStringLiteral("Tarvex Tool (Version %1)").arg(version));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(DEFAULT_WINDOW_BACKGROUND));
    setPalette(palette);

    _build_menus();

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(6, 6, 6, 6);

    if (_full_mode) {
        auto* banner = new QPushButton(QStringLiteral("Warning, You are running in Debug Mode"), central);
        banner->setFont(QFont(QStringLiteral("Sans"), 16, QFont::Bold));
        banner->setStyleSheet(QStringLiteral("QPushButton { background-color: red; }"
                                             "QPushButton:disabled { color: yellow; background-color: red; }"
                                             "QPushButton:hover { background-color: red; }"));
        banner->setEnabled(false);
        banner->setFocusPolicy(Qt::NoFocus);
        root->addWidget(banner);
    }

    // The form above, the output below; the output takes what the window
    // gains, the form keeps its height until the user moves the handle.
    _splitter = new QSplitter(Qt::Vertical, central);
    _splitter->setObjectName(QStringLiteral("formOutputSplitter"));
    _splitter->setChildrenCollapsible(false);
    root->addWidget(_splitter, 1);

    QWidget* parameters = _build_form_area();
    _build_output_tabs();
    _build_command_frame(central, root);
    _fill_form(parameters);

    _mirror_state();
    _state.start();
    _bind_events();
    _bind_keys();
    _set_tab_order();
    _restore_settings();
}

void GUI::_build_menus() {
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About Tarvex Tool"), this,
                    [this] { QMessageBox::about(this, tr("About Tarvex Tool"), aboutText()); });
    help->addAction(tr("Open &results folder"), this, [this] { openResultsFolder(); });

    QMenu* formMenu = menuBar()->addMenu(tr("&Form"));
    formMenu->addAction(tr("&Reset form"), this, [this] { resetForm(); });
    formMenu->addAction(tr("&Add this test to a plan..."), this, [this] { addTestToPlan(); });
}

// The output tabs below the form: the shell pane, then the History.
void GUI::_build_output_tabs() {
    _output_tabs = new QTabWidget(_splitter);
    _output_tabs->setObjectName(QStringLiteral("outputTabs"));
    _shell = new sized_widgets::ScrolledText(10, 70, _output_tabs);
    _shell->setObjectName(QStringLiteral("shellPane"));
    _shell->setAccessibleName(QStringLiteral("Shell"));
    _output_tabs->addTab(_shell, QStringLiteral("Shell"));
    // The runs of the record this window's processes append to; Run again
    // loads into this form, never while the engine runs.
    _history = new HistoryView(_output_tabs);
    _history->setRecordPath(results_record::effectivePath(QProcessEnvironment::systemEnvironment()));
    _history->setForm(&_state, [this] { return _running; });
    // The store and the unit tag the settings keep; tarvex-results beside the engine.
    results_store::setWindowStore(_settings ? _settings->value(results_store::kStoreKey).toString() : QString());
    results_store::setWindowUnit(_settings ? _settings->value(results_store::kUnitKey).toString() : QString());
    _history->setUnitTag(results_store::windowUnit());
    _history->setResultsProgram(QFileInfo(_tests_file_path).absoluteDir().filePath(results_store::programFileName()));
    connect(_history, &HistoryView::unitChanged, this, [this](const QString& unit) {
        if (_settings)
            _settings->setValue(results_store::kUnitKey, unit);
    });
    if (results_store::configured(QProcessEnvironment::systemEnvironment()))
        _history->setStoreMode(true);
    // Its table and details may shrink with the pane: the shell's room, not
    // the history's, sets how small the output can be.
    _history->setMinimumSize(1, 1);
    _output_tabs->addTab(_history, QStringLiteral("History"));
    _splitter->addWidget(_output_tabs);
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
}

// ---------------------------------------------------------------------------
// Reading

QPushButton* GUI::button(Button button) const {
    switch (button) {
    case Button::RunCommand: return _run_button;
    case Button::InitController: return _init_button;
    case Button::Clear: return _clear_button;
    case Button::Stop: return _stop_button;
    case Button::MarginScan: return _scan_button;
    }
    return nullptr;
}

QSize GUI::firstSize() const {
    // Before the first show the style has not sized anything yet.
    ensurePolished();
    if (QLayout* layout = centralWidget() ? centralWidget()->layout() : nullptr)
        layout->activate();
    QSize bound = kFirstSizeBound;
    if (const QScreen* screen = this->screen()) {
        // Room for the frame on a smaller screen too.
        const QSize available = screen->availableGeometry().size();
        bound = bound.boundedTo(QSize(available.width() - 24, available.height() - 60));
    }
    return sizeHint().expandedTo(minimumSizeHint()).boundedTo(bound);
}

QTextEdit* GUI::commandBox() const { return _command_box; }

QString GUI::commandText() const { return QString::fromStdString(_state.commandText()); }

QString GUI::commandBoxText() const { return QString::fromStdString(_state.commandBoxText()); }

QString GUI::aboutText() const {
    const QString path = results_record::effectivePath(QProcessEnvironment::systemEnvironment());
    const QString record =
        path.isEmpty()
            ? tr("Runs are not recorded (%1 is set but empty).").arg(results_record::kVariable)
            : tr("Every run is recorded as one JSON line in:\n%1")
                  .arg(QDir::toNativeSeparators(path));
    return tr("Tarvex Tool\nVersion %1\n\n%2").arg(_version, record);
}

bool GUI::openResultsFolder() {
    return results_record::openFolder(QProcessEnvironment::systemEnvironment());
}

// ---------------------------------------------------------------------------
// The split between the form and the output

// The first split, once the form's shown fields are laid out (after the
// first show's layout requests): the form as tall as it asks, the output the
// rest, unless the user's split was kept.
void GUI::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_split_done)
        return;
    _split_done = true;
    QTimer::singleShot(0, this, [this] {
        const int total = _splitter->height();
        const int form = std::min(_form_area->sizeHint().height(), std::max(total - kShellMinHeight, total / 2));
        _splitter->setSizes({form, total - form});
    });
}

// A form that grew (a test with more properties) takes room from the output
// down to its minimum; beyond that the form scrolls.
void GUI::_fit_form_pane() {
    if (!_splitter || !_form_area)
        return;
    QList<int> sizes = _splitter->sizes();
    if (sizes.size() < 2 || sizes[0] + sizes[1] <= 0)
        return;
    const int needed = _form_area->sizeHint().height();
    const int grow = std::min(needed - sizes[0], sizes[1] - kShellMinHeight);
    if (grow <= 0)
        return;
    sizes[0] += grow;
    sizes[1] -= grow;
    _splitter->setSizes(sizes);
}

void GUI::_schedule_fit_form_pane() {
    if (_fit_pending)
        return;
    _fit_pending = true;
    QTimer::singleShot(0, this, [this] {
        _fit_pending = false;
        _fit_form_pane();
    });
}

// ---------------------------------------------------------------------------
// Keyboard

void GUI::_bind_keys() {
    // Ctrl+Return runs what the form shows: a text field being typed in
    // gives its text first, as leaving it would.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* run = new QShortcut(keys, this);
        run->setObjectName(QStringLiteral("runShortcut"));
        connect(run, &QShortcut::activated, this, [this] {
            if (!_run_button->isEnabled())
                return;
            QWidget* focus = QApplication::focusWidget();
            for (const auto& view : _fields)
                if (focus && view->widget() == focus && qobject_cast<QLineEdit*>(focus))
                    emit view->entered(view->displayedText());
            _run_button->click();
        });
    }
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop->setObjectName(QStringLiteral("stopShortcut"));
    connect(stop, &QShortcut::activated, this, &GUI::confirmStop);
}

// Tab goes down each frame's fields, frame by frame as they read left to
// right, then the output, the command box and the buttons.
void GUI::_set_tab_order() {
    QList<QWidget*> order;
    for (const FieldRow& row : form::fieldRows())
        order << field(row.field).widget();
    order << _output_tabs << _shell;
    if (_command_box)
        order << _command_box;
    order << _run_button << _init_button << _stop_button << _scan_button << _clear_button;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}
