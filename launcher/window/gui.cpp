#include "window/gui.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSaveFile>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QDir>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

#include <stdexcept>

#include "scan/margin_args.h"
#include "scan/margin_scan_dialog.h"
#include "history/view/history_view.h"
#include "plan/plan_dialog.h"
#include "window/engine_run.h"
#include "window/results_record.h"
#include "window/shell_pane.h"

using form::FieldRow;
using form::Frame;

namespace {

const QString DEFAULT_WINDOW_BACKGROUND = QStringLiteral("#ECECEC");
constexpr int FRAME_BASE_WIDTH = 1;
constexpr int kCommandBoxLines = 3;
constexpr int kWidestTextField = 16;  // characters

// The first size fits a 1280x720 screen with room for a window manager's
// frame (title bar and borders) and a panel.
constexpr QSize kFirstSizeBound(1256, 660);
// The output keeps at least this much when the form asks for more room.
constexpr int kShellMinHeight = 120;

// What settings keep, for each mode apart (full mode's form is wider).
const QString kGeometryKey = QStringLiteral("geometry");
const QString kSplitterKey = QStringLiteral("splitter");

// The form scrolls, but asks for all of its size, so that a window that has
// the room shows the form whole.
class FormArea : public QScrollArea {
public:
    explicit FormArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
    }
    QSize sizeHint() const override {
        const QSize form = widget() ? widget()->sizeHint() : QSize();
        const int frame = 2 * frameWidth();
        return {form.width() + frame, form.height() + frame};
    }
    QSize minimumSizeHint() const override { return {120, 80}; }
};

// A multi-line text that asks for a size in characters and lines.
class ScrolledText : public QTextEdit {
public:
    ScrolledText(int lines, int chars, QWidget* parent) : QTextEdit(parent), lines_(lines), chars_(chars) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WordWrap);
        setAcceptRichText(false);
    }
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
        return {fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars_ + verticalScrollBar()->sizeHint().width() +
                    frame,
                fontMetrics().lineSpacing() * lines_ + frame};
    }

private:
    int lines_;
    int chars_;
};

QStringList to_qt(const std::vector<std::string>& words) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(words.size()));
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list;
}

QString to_qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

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
    if (!_settings->contains(_window_key(kGeometryKey)))
        resize(firstSize());
    show();
    return QApplication::exec();
}

// ---------------------------------------------------------------------------
// Construction

void GUI::_create_gui(const QString& version) {
    if (_created)
        throw std::logic_error("the window is built once");
    _created = true;

    _version = version;
    setWindowTitle(QStringLiteral("Tarvex Tool (Version %1)").arg(version));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(DEFAULT_WINDOW_BACKGROUND));
    setPalette(palette);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&About Tarvex Tool"), this,
                    [this] { QMessageBox::about(this, tr("About Tarvex Tool"), aboutText()); });
    help->addAction(tr("Open &results folder"), this, [this] { openResultsFolder(); });

    QMenu* formMenu = menuBar()->addMenu(tr("&Form"));
    formMenu->addAction(tr("&Reset form"), this, [this] { resetForm(); });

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

    _form_area = new FormArea(_splitter);
    _form_area->setObjectName(QStringLiteral("formArea"));
    auto* parameters = new QGroupBox(QStringLiteral("Parameters"));
    auto* parameters_layout = new QHBoxLayout(parameters);
    parameters_layout->setSpacing(4);  // 2 pixels each side
    parameters_layout->setContentsMargins(4, 4, 4, 4);
    _splitter->addWidget(_form_area);

    auto add_parameter_frame = [&](const QString& title, int stretch) {
        auto* frame = new QGroupBox(title, parameters);
        parameters_layout->addWidget(frame, stretch, Qt::AlignTop);
        return frame;
    };
    QWidget* functions = add_parameter_frame(QStringLiteral("Functions"), 0);
    _properties_frame = add_parameter_frame(QStringLiteral("Properties"), 0);
    QWidget* settings = add_parameter_frame(QStringLiteral("Settings"), 0);
    parameters_layout->addStretch(1);

    _output_tabs = new QTabWidget(_splitter);
    _output_tabs->setObjectName(QStringLiteral("outputTabs"));
    _shell = new ScrolledText(10, 70, _output_tabs);
    _shell->setObjectName(QStringLiteral("shellPane"));
    _shell->setAccessibleName(QStringLiteral("Shell"));
    _output_tabs->addTab(_shell, QStringLiteral("Shell"));
    // The runs of the record this window's processes append to; Run again
    // loads into this form, never while the engine runs.
    _history = new HistoryView(_output_tabs);
    _history->setRecordPath(results_record::effectivePath(QProcessEnvironment::systemEnvironment()));
    _history->setForm(&_state, [this] { return _running; });
    // Its table and details may shrink with the pane: the shell's room, not
    // the history's, sets how small the output can be.
    _history->setMinimumSize(1, 1);
    _output_tabs->addTab(_history, QStringLiteral("History"));
    _splitter->addWidget(_output_tabs);
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);

    auto* command_frame = new QGroupBox(QStringLiteral("Command"), central);
    root->addWidget(command_frame, 0);
    auto* command_layout = new QVBoxLayout(command_frame);
    if (_full_mode) {
        // Read-only and wrapping: a long command line grows the box's
        // scrolling, never the window.
        _command_box = new ScrolledText(kCommandBoxLines, 73, command_frame);
        _command_box->setObjectName(QStringLiteral("commandBox"));
        _command_box->setAccessibleName(QStringLiteral("Command"));
        _command_box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _command_box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        _command_box->setReadOnly(true);
        _command_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        command_layout->addWidget(_command_box);
    }
    auto* buttons = new QHBoxLayout;
    command_layout->addLayout(buttons);
    auto add_button = [&](const QString& text, auto command) {
        auto* button = new QPushButton(text, command_frame);
        connect(button, &QPushButton::clicked, this, command);
        buttons->addWidget(button, 1);
        return button;
    };
    _run_button = add_button(QStringLiteral("Run Command"), [this] { _run_command_button_event(false); });
    _init_button = add_button(QStringLiteral("Init Controller"), [this] { _run_command_button_event(true); });
    _stop_button = add_button(QStringLiteral("Stop"), [this] { _stop_command_button_event(); });
    _scan_button = add_button(QStringLiteral("Margin Scan"), [this] { _margin_scan_button_event(); });
    add_button(QStringLiteral("Test Plan"), [this] {
        showTestPlanDialog(this, QFileInfo(_tests_file_path).absoluteDir().filePath(TestPlanDialog::programFileName()),
                           [this] { return _running; });
    });
    _clear_button = add_button(QStringLiteral("Clear"), [this] { _reset_command_button_event(); });
    _run_button->setToolTip(tr("Run the command (Ctrl+Return)"));
    _stop_button->setToolTip(tr("Ask the engine to end; it resets the fixture first (Escape)"));
    // Stop is there only while the engine runs.
    _stop_button->setVisible(false);
    _stop_button->setEnabled(false);

    _add_frame_widgets(Frame::Functions, functions);
    _add_frame_widgets(Frame::Properties, _properties_frame);
    _add_frame_widgets(Frame::Settings, settings);
    for (const auto& [frame, container] : {std::pair{Frame::Functions, functions},
                                           std::pair{Frame::Properties, _properties_frame},
                                           std::pair{Frame::Settings, settings}})
        _arrange_grid(frame, container);
    if (!_full_mode) {
        settings->setVisible(false);
        settings->setEnabled(false);
    }

    for (const FieldRow& row : form::fieldRows())
        _name_for_accessibility(row.field);
    // Once the form is whole: the scroll area shows it with what it holds.
    _form_area->setWidget(parameters);

    _mirror_state();
    _state.start();
    _bind_events();
    _bind_keys();
    _set_tab_order();
    _restore_settings();
}

// Each field of one frame: its element as its row says, then its caption.
// A text field wider than kWidestTextField characters scrolls its text
// instead, so the three frames fit side by side on a 1280 pixel screen.
void GUI::_add_frame_widgets(Frame frame, QWidget* container) {
    for (const FieldRow& row : form::fieldRows()) {
        if (row.frame != frame)
            continue;
        auto view = std::make_unique<FieldView>(row, _state.holder(row.field), to_qt(_state.choices(row.field)),
                                                to_qt(_state.caption(row.field)), container);
        if (auto* entry = qobject_cast<QLineEdit*>(view->widget()); entry && row.width > kWidestTextField) {
            const int digit = entry->fontMetrics().horizontalAdvance(QLatin1Char('0'));
            entry->setFixedWidth(digit * kWidestTextField +
                                 2 * entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 6);
        }
        _fields[static_cast<std::size_t>(row.field)] = std::move(view);
    }
}

// One field a row: caption in column 0, element in column 1.
void GUI::_arrange_grid(Frame frame, QWidget* container) {
    QGridLayout* grid = nullptr;
    int row = 0;
    for (const FieldRow& field_row : form::fieldRows()) {
        if (field_row.frame != frame)
            continue;
        if (!grid)
            grid = new QGridLayout(container);
        field(field_row.field).place(grid, row++);
    }
    if (!grid)
        return;
    // 3 pixels either side of each cell, 3 below each element, 2 above the first.
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->setContentsMargins(3, 2, 3, 3);
    grid->setRowStretch(row, 1);  // the fields stay at the top of a taller frame
    _keep_column_widths(frame, grid);
}

// Columns as wide as their widest field, shown or not: the form keeps its
// width whichever test shows which fields, so the window's first width fits
// them all and no field ever moves sideways.
void GUI::_keep_column_widths(Frame frame, QGridLayout* grid) {
    int captions = 0;
    int elements = 0;
    for (const FieldRow& row : form::fieldRows()) {
        if (row.frame != frame)
            continue;
        FieldView& view = field(row.field);
        captions = std::max(captions, view.label()->sizeHint().width());
        // A fixed-width text field asks for less than it takes.
        elements = std::max({elements, view.widget()->sizeHint().width(), view.widget()->minimumWidth()});
    }
    grid->setColumnMinimumWidth(0, std::max(captions, grid->columnMinimumWidth(0)));
    grid->setColumnMinimumWidth(1, std::max(elements, grid->columnMinimumWidth(1)));
}

// A drop-down list reports a pick, a check box a click, a text field what it
// shows when the user leaves or confirms it; the element has already put the
// value in the field's holder.
void GUI::_bind_events() {
    for (const FieldRow& row : form::fieldRows()) {
        const Field id = row.field;
        FieldView& view = field(id);
        connect(&view, &FieldView::changed, this, [this, id] { _state.userChanged(id); });
        connect(&view, &FieldView::entered, this,
                [this, id](const QString& text) { _state.userEntered(id, text.toStdString()); });
    }
}

// The elements follow the state as the rules change it; values come through
// the shared holders.
void GUI::_mirror_state() {
    form::FormState::Listener listener;
    listener.displayChanged = [this](Field id) {
        field(id).setDisplay(_state.display(id));
        _schedule_fit_form_pane();
    };
    listener.choicesChanged = [this](Field id) { field(id).setChoices(to_qt(_state.choices(id))); };
    listener.captionChanged = [this](Field id) {
        field(id).setCaption(to_qt(_state.caption(id)));
        _name_for_accessibility(id);
        if (auto* grid = qobject_cast<QGridLayout*>(field(id).label()->parentWidget()->layout()))
            _keep_column_widths(form::fieldRows()[static_cast<std::size_t>(id)].frame, grid);
    };
    listener.commandChanged = [this] { _update_command_string(); };
    listener.shrinkPropertiesFrame = [this] { _shrink_properties_frame(); };
    listener.presetPickAnswersRun = [this] { return _preset_pick_answers_run(); };
    _state.setListener(std::move(listener));
}

// ---------------------------------------------------------------------------
// Reading

FieldView& GUI::field(Field id) {
    const auto index = static_cast<std::size_t>(id);
    if (index >= _fields.size() || !_fields[index])
        throw std::logic_error("no such field on the window (yet)");
    return *_fields[index];
}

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

// ---------------------------------------------------------------------------
// What the rules ask of the window

void GUI::_update_command_string() {
    if (QTextEdit* box = commandBox())
        box->setPlainText(commandBoxText());
    if (_scan_dialog)
        _scan_dialog->refreshForm();
    // Every form event ends here: the form may now show more rows.
    _fit_form_pane();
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

// An empty Properties frame narrows to its base width; its layout widens it
// again as soon as a field shows.
void GUI::_shrink_properties_frame() {
    if (_properties_frame) {
        _properties_frame->resize(FRAME_BASE_WIDTH, _properties_frame->height());
        _properties_frame->updateGeometry();
    }
}

// The first Preset pick during a run answers the engine's preset request; in
// file-semaphore mode the answer goes through the Result File path. Written
// whole and then renamed into place, so the engine, which reads as soon as
// the file exists, never sees it half written.
bool GUI::_preset_pick_answers_run() {
    if (!_run || !_run->runFlag())
        return false;
    if (_state.ticked(Field::FileSemaphore)) {
        const QString path = QString::fromStdString(_state.text(Field::ResultFilePath));
        QSaveFile file(path);
        const QByteArray preset = QByteArray::fromStdString(_state.text(Field::Preset));
        const bool written =
            file.open(QIODevice::WriteOnly) && file.write(preset) == preset.size() && file.commit();
        if (!written && shellPane())
            shell_pane::append(shellPane(),
                               QStringLiteral("Could not write the preset to %1: %2\n").arg(path, file.errorString()),
                               shell_pane::Style::Warning);
    }
    _run->clearRunFlag();
    return true;
}

// ---------------------------------------------------------------------------
// Buttons and runs

void GUI::_run_command_button_event(bool used_for_init) {
    if (_run->running())
        return;
    _run->start(used_for_init);
}

void GUI::_stop_command_button_event() { _run->stop(); }

void GUI::confirmStop() {
    if (!_run->running() || findChild<QMessageBox*>(QStringLiteral("confirmStop")))
        return;
    auto* box = new QMessageBox(QMessageBox::Question, tr("Stop"),
                                tr("Stop the running command? The engine is asked to end and resets the "
                                   "fixture; it is killed if it has not ended after 20 s."),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("confirmStop"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result == QMessageBox::Yes)
            _stop_command_button_event();
    });
    // A run that ends meanwhile needs no answer.
    connect(_run, &EngineRun::finished, box, &QMessageBox::reject);
    box->open();
}

void GUI::_reset_command_button_event() {
    if (_run->running())
        return;
    _state.reset();
    if (QTextEdit* pane = shellPane())
        pane->clear();
    _run->clearRunFlag();
}

// The scan reads the form when it starts; the dialog stays usable while the
// form changes, but the engine and a scan never share the adapter.
void GUI::_margin_scan_button_event() {
    MarginScanDialog* dialog = marginScanDialog();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

MarginScanDialog* GUI::marginScanDialog() {
    if (!_scan_dialog) {
        _scan_dialog = new MarginScanDialog(
            marginProgramPath(), [this] { return margin_scan::scanFormFrom(_state); },
            [this] { return _running; }, this);
        connect(_scan_dialog, &MarginScanDialog::runningChanged, this, &GUI::_apply_run_lock);
    }
    return _scan_dialog;
}

QString GUI::marginProgramPath() const {
    return QFileInfo(_tests_file_path).absoluteDir().filePath(MarginScanDialog::programFileName());
}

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

void GUI::_set_preset_field_open(bool open) {
    _preset_popup_open = open;
    _apply_run_lock();
}

void GUI::_apply_run_lock() {
    if (!_created)
        return;
    for (const auto& view : _fields)
        view->setLocked(_running);
    // While Change Preset is open its answer may come from the Preset field.
    field(Field::Preset).setLocked(_running && !_preset_popup_open);
    // A scan holds the adapter as the engine would.
    const bool scanRunning = _scan_dialog && _scan_dialog->running();
    _run_button->setEnabled(!_running && !scanRunning);
    _init_button->setEnabled(!_running && !scanRunning);
    _clear_button->setEnabled(!_running);
    _scan_button->setEnabled(!_running);
    _stop_button->setVisible(_running);
    _stop_button->setEnabled(_running);
    if (QTextEdit* pane = shellPane())
        pane->setReadOnly(_running);
}

// ---------------------------------------------------------------------------
// RunHost

QWidget* GUI::hostWindow() { return this; }

QTextEdit* GUI::shellPane() { return _shell; }

EngineCommand GUI::engineCommand(bool usedForInit) const {
    return {_tests_file_path, to_qt(usedForInit ? _state.initArguments() : _state.arguments())};
}

QString GUI::runName(bool usedForInit) const { return QString::fromStdString(_state.runName(usedForInit)); }

bool GUI::collectsResults() const { return _state.collectsResults(); }

bool GUI::presetPopupOffersChoice() const { return _state.presetPopupOffersChoice(); }

int GUI::presetValue() const {
    const auto* number = std::get_if<long long>(&_state.holder(Field::Preset)->get());
    return number ? static_cast<int>(*number) : 0;
}

void GUI::setPresetValue(int preset) { _state.holder(Field::Preset)->set(static_cast<long long>(preset)); }

void GUI::applyPresetRule() { _state.applyGeneralRule(Field::Preset); }

void GUI::runStateChanged(bool running) {
    _running = running;
    if (!running)
        _preset_popup_open = false;
    _apply_run_lock();
}

// ---------------------------------------------------------------------------
// Keyboard and accessibility

// A field's element is known by its caption, as a screen reader reads it.
void GUI::_name_for_accessibility(Field id) {
    FieldView& view = field(id);
    const QString caption = to_qt(_state.caption(id));
    view.widget()->setAccessibleName(caption);
    view.label()->setBuddy(view.widget());
}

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

// ---------------------------------------------------------------------------
// Settings

void GUI::useSettings(QSettings* settings) {
    if (_created)
        throw std::logic_error("settings are chosen before the window is built");
    delete _settings;
    _settings = settings;
    if (_settings)
        _settings->setParent(this);
}

// Normal and full mode keep their forms apart: the Settings frame's values
// are only on screen in full mode.
QString GUI::_form_group() const {
    return _full_mode ? QStringLiteral("form/full") : QStringLiteral("form/normal");
}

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

QString GUI::_window_key(const QString& key) const {
    return (_full_mode ? QStringLiteral("window/full/") : QStringLiteral("window/normal/")) + key;
}

void GUI::closeEvent(QCloseEvent* event) {
    saveSettings();
    QMainWindow::closeEvent(event);
}

void GUI::saveSettings() {
    if (!_settings || !_created)
        return;
    _settings->setValue(_window_key(kGeometryKey), saveGeometry());
    _settings->setValue(_window_key(kSplitterKey), _splitter->saveState());
    // What is on screen, as the rules left it; hidden fields start from
    // their defaults next time.
    _settings->remove(_form_group());
    _settings->beginGroup(_form_group());
    for (const FieldRow& row : form::fieldRows())
        if (_state.shown(row.field)) {
            // As the field shows it: a check box "1" or "0", an adapter
            // name without the quotes the command line adds.
            FieldView& view = field(row.field);
            _settings->setValue(to_qt(row.name), qobject_cast<QCheckBox*>(view.widget())
                                                     ? to_qt(_state.text(row.field))
                                                     : view.displayedText());
        }
    _settings->endGroup();
    _settings->sync();
}

void GUI::resetForm() {
    if (_run->running())
        return;
    _state.reset();
    _run->clearRunFlag();
    if (_settings) {
        _settings->remove(_form_group());
        _settings->sync();
    }
}

void GUI::_restore_settings() {
    if (!_settings)
        return;
    _restore_form();
    restoreGeometry(_settings->value(_window_key(kGeometryKey)).toByteArray());
    _split_done = _splitter->restoreState(_settings->value(_window_key(kSplitterKey)).toByteArray());
}

// The kept values go in as the user would enter them, field by field in
// reading order, so each rule runs as it would have: the usage mode before
// the test, Link before Tested Lane. A field the rules do not show, or a
// value its list no longer offers, keeps its default.
void GUI::_restore_form() {
    _settings->beginGroup(_form_group());
    for (const FieldRow& row : form::fieldRows()) {
        const QString key = to_qt(row.name);
        if (!_settings->contains(key) || !_state.shown(row.field))
            continue;
        const QString value = _settings->value(key).toString();
        FieldView& view = field(row.field);
        QWidget* element = view.widget();
        if (auto* combo = qobject_cast<QComboBox*>(element)) {
            const int index = combo->findText(value, Qt::MatchExactly);
            if (index < 0 || view.displayedText() == value)
                continue;
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        } else if (auto* check = qobject_cast<QCheckBox*>(element)) {
            if (value != QLatin1String("0") && value != QLatin1String("1"))
                continue;
            if (check->isChecked() != (value == QLatin1String("1")))
                check->click();
        } else if (auto* entry = qobject_cast<QLineEdit*>(element)) {
            if (entry->text() == value)
                continue;
            if (row.element == form::Element::WholeNumber && !parse_whole_number(value.toStdString()))
                continue;
            entry->setText(value);
            emit entry->textEdited(value);
            emit view.entered(value);
        }
    }
    _settings->endGroup();
}
