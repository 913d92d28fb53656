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

#include <stdexcept>

#include "scan/margin_args.h"
#include "scan/margin_scan_dialog.h"
#include "plan/plan_dialog.h"
#include "window/engine_run.h"
#include "window/results_record.h"
#include "window/shell_pane.h"

using form::FieldRow;
using form::Frame;

namespace {

const QString DEFAULT_WINDOW_BACKGROUND = QStringLiteral("#ECECEC");
constexpr int FRAME_BASE_WIDTH = 1;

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
    _create_gui(version);
    // The size the form asks for, not one capped to a share of the screen.
    resize(sizeHint());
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

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);

    if (_full_mode) {
        auto* banner = new QPushButton(QStringLiteral("Warning, You are running in Debug Mode"), central);
        banner->setFont(QFont(QStringLiteral("Sans"), 16, QFont::Bold));
        banner->setStyleSheet(QStringLiteral("QPushButton { background-color: red; }"
                                             "QPushButton:disabled { color: yellow; background-color: red; }"
                                             "QPushButton:hover { background-color: red; }"));
        banner->setEnabled(false);
        root->addWidget(banner);
    }

    auto* main = new QFrame(central);
    main->setFrameStyle(QFrame::NoFrame);
    auto* main_layout = new QHBoxLayout(main);
    main_layout->setContentsMargins(0, 0, 0, 0);
    root->addWidget(main, 1);

    auto* parameters = new QGroupBox(QStringLiteral("Parameters"), main);
    auto* parameters_layout = new QHBoxLayout(parameters);
    parameters_layout->setSpacing(4);  // 2 pixels each side
    main_layout->addWidget(parameters, 0, Qt::AlignLeft);

    auto add_parameter_frame = [&](const QString& title, int stretch) {
        auto* frame = new QGroupBox(title, parameters);
        parameters_layout->addWidget(frame, stretch);
        return frame;
    };
    QWidget* functions = add_parameter_frame(QStringLiteral("Functions"), 0);
    _properties_frame = add_parameter_frame(QStringLiteral("Properties"), 0);
    QWidget* settings = add_parameter_frame(QStringLiteral("Settings"), 1);

    auto* shell_frame = new QGroupBox(QStringLiteral("Shell"), main);
    main_layout->addWidget(shell_frame, 1);
    auto* shell_layout = new QVBoxLayout(shell_frame);
    _shell = new ScrolledText(10, 70, shell_frame);
    shell_layout->addWidget(_shell);

    auto* command_frame = new QGroupBox(QStringLiteral("Command"), central);
    root->addWidget(command_frame, _full_mode ? 1 : 0);
    auto* command_layout = new QVBoxLayout(command_frame);
    if (_full_mode) {
        _command_box = new ScrolledText(5, 73, command_frame);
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

    _mirror_state();
    _state.start();
    _bind_events();
}

// Each field of one frame: its element as its row says, then its caption.
void GUI::_add_frame_widgets(Frame frame, QWidget* container) {
    for (const FieldRow& row : form::fieldRows()) {
        if (row.frame == frame)
            _fields[static_cast<std::size_t>(row.field)] = std::make_unique<FieldView>(
                row, _state.holder(row.field), to_qt(_state.choices(row.field)),
                to_qt(_state.caption(row.field)), container);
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
    listener.displayChanged = [this](Field id) { field(id).setDisplay(_state.display(id)); };
    listener.choicesChanged = [this](Field id) { field(id).setChoices(to_qt(_state.choices(id))); };
    listener.captionChanged = [this](Field id) { field(id).setCaption(to_qt(_state.caption(id))); };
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
    if (QTextEdit* box = commandBox())
        box->setReadOnly(_running);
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
