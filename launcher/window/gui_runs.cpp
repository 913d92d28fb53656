// The Command frame of the main window (the command box and the buttons),
// what the buttons start, the lock the form keeps while the engine or a scan
// runs, and the window's side of a run (RunHost).
#include "window/gui.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>
#include <QVBoxLayout>

#include "plan/plan_step_writer.h"
#include "test_plan/test_plan_dialog.h"
#include "scan/margin_args.h"
#include "scan/margin_scan_dialog.h"
#include "window/engine_run.h"
#include "window/qt_text.h"
#include "window/shell_pane.h"
#include "window/sized_widgets.h"

using qt_text::to_qt;

namespace {

constexpr int kCommandBoxLines = 3;

}  // namespace

// The command box (full mode) and the buttons in a row below it, at the
// foot of the window.
void GUI::_build_command_frame(QWidget* central, QVBoxLayout* root) {
    auto* command_frame = new QGroupBox(QStringLiteral("Command"), central);
    root->addWidget(command_frame, 0);
    auto* command_layout = new QVBoxLayout(command_frame);
    if (_full_mode) {
        // Read-only and wrapping: a long command line grows the box's
        // scrolling, never the window.
        _command_box = new sized_widgets::ScrolledText(kCommandBoxLines, 73, command_frame);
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
}

TestPlanDialog* GUI::addTestToPlan(QString planFile) {
    const QString title = tr("Add this test to a plan");
    const std::string name = _state.text(_state.shown(Field::Operation) ? Field::Operation : Field::Test);
    const plan_step::StepText step = plan_step::stepFromArguments(_state.arguments(), name);
    if (!step.error.empty()) {
        QMessageBox::warning(this, title, to_qt(step.error));
        return nullptr;
    }
    if (planFile.isEmpty()) {
        // An existing plan to add to, or the name of a new one.
        planFile = QFileDialog::getSaveFileName(this, title, QString(), tr("Test plans (*.toml)"), nullptr,
                                                QFileDialog::DontConfirmOverwrite);
        if (planFile.isEmpty()) return nullptr;
        if (QFileInfo(planFile).suffix().isEmpty()) planFile += QStringLiteral(".toml");
    }
#ifdef _WIN32
    const std::filesystem::path path(planFile.toStdWString());
#else
    const std::filesystem::path path(QFile::encodeName(planFile).toStdString());
#endif
    if (const std::string why = plan_step::addStepToPlanFile(path, step.toml); !why.empty()) {
        QMessageBox::warning(this, title, to_qt(why));
        return nullptr;
    }
    TestPlanDialog* dialog =
        showTestPlanDialog(this, QFileInfo(_tests_file_path).absoluteDir().filePath(TestPlanDialog::programFileName()),
                           [this] { return _running; });
    dialog->setPlanFile(planFile);
    return dialog;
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
