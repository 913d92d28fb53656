#include "window/gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>
#include <QVBoxLayout>

#include <stdexcept>

#include "window/engine_run.h"
#include "window/form_tables.h"
#include "window/shell_pane.h"

using namespace form_tables;

namespace {

// The rules' fourth state: hidden, yet its option is put on.
const QString UNVISIBLE_DISABLED = QStringLiteral("unvisible_disabled");

const QString LANE_0 = QStringLiteral("0");
const QString LANE_1 = QStringLiteral("1");
const QString LANE_ALL = QStringLiteral("All");

std::unique_ptr<Widget> field_of(const char* option, std::shared_ptr<ValueHolder> value, bool flag = false) {
    return std::make_unique<Widget>(nullptr, CommandArgument(option, flag, std::move(value)));
}

std::shared_ptr<ValueHolder> text_value(const QString& text) { return ValueHolder::text(text.toStdString()); }

QString test_pattern(const QString& test) {
    if (TESTS_USING_SQ128.contains(test))
        return QStringLiteral("SQ128");
    if (TESTS_USING_PRBS15.contains(test))
        return QStringLiteral("PRBS15");
    return QStringLiteral("PRBS31");
}

QString test_dut_type(const QString& test) {
    if (TESTS_USING_DUT_TYPE_ALL.contains(test))
        return QStringLiteral("All");
    if (TESTS_USING_DUT_TYPE_RECEPTACLE.contains(test))
        return QStringLiteral("Receptacle");
    if (TESTS_USING_DUT_TYPE_TX_FREQ_VARIATION.contains(test))
        return QStringLiteral("TxFrequencyVariation");
    return QStringLiteral("Router");
}

bool is_text_field(const Widget& widget) {
    return qobject_cast<QLineEdit*>(widget.widget()) || qobject_cast<QComboBox*>(widget.widget());
}

// Words of a command text: blanks separate them, a quoted stretch (double or
// single quotes) stays in its word with its quotes.
QStringList split_words(const QString& text) {
    QStringList words;
    QString word;
    bool in_word = false;
    QChar quote;
    for (const QChar ch : text) {
        if (!quote.isNull()) {
            word += ch;
            if (ch == quote)
                quote = QChar();
            continue;
        }
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
            word += ch;
            in_word = true;
        } else if (ch.isSpace()) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word)
        words << word;
    return words;
}

}  // namespace

GUI::GUI(Mode full_mode, const QString& tests_file_path, const QString& vendorSwitch, QWidget* parent)
    : QMainWindow(parent),
      _full_mode(full_mode == Mode::Full),
      asv_mode(vendorSwitch == QLatin1String("-asv")),
      qn5_mode(vendorSwitch == QLatin1String("-QN5")),
      _tests_file_path(tests_file_path),
      _command(std::make_unique<Command>(tests_file_path.toStdString())) {
    _tool_usage_mode = field_of("", text_value(OPERATIONS_MODE));
    _test = field_of("-Tt", text_value(TX_EQUALIZATION));
    _operation = field_of("-O", text_value(CONTROLLER_INIT));
    _tested_port = field_of("-Dp", text_value(TESTED_PORT_DEFAULT));
    _link = field_of("", text_value(DUAL_LANE));
    _tested_lane = field_of("-L", text_value(LANE_ALL));
    _usb4_tbt3 = field_of("", text_value(USB4));
    _gen = field_of("-G3", text_value(GEN3), true);
    _early_operation = field_of("-E", ValueHolder::flag(false), true);

    _pattern = field_of("-Pa", text_value(QStringLiteral("PRBS31")));
    _dut_type = field_of("-D", text_value(QStringLiteral("Router")));
    _swap_lanes = field_of("-Sw", text_value(QStringLiteral("None")));
    _preset = field_of("-Pr", ValueHolder::number(0));
    _modification = field_of("-M", ValueHolder::flag(false), true);
    _deemphasis = field_of("-De", ValueHolder::flag(false), true);
    _preshoot = field_of("-Ps", ValueHolder::flag(false), true);
    _txffe_swap_detection = field_of("-Se", text_value(QStringLiteral("None")));
    _crosstalk = field_of("-X", ValueHolder::flag(true), true);
    _time = field_of("-Wt", ValueHolder::number(DEFAULT_TIME_VALUE));
    _margin_test = field_of("-Mt", text_value(QStringLiteral("Time")));
    _independent_margin = field_of("-Mi", text_value(INDEPENDENT_MARGIN_TIMING.first()));
    _margin = field_of("-Mm", text_value(TIMES.first()));
    _ber_level_contour = field_of("-Mb", ValueHolder::number(0));
    _voltage_offset_range = field_of("-Mo", text_value(QStringLiteral("Mandatory")), true);
    _offset_steps = field_of("-Mf", ValueHolder::number(0));
    _error_counter = field_of("-Me", text_value(QStringLiteral("NOP")));

    _ftdi_name = field_of("-Nf", text_value(QString()));
    _sb_debug_mode = field_of("-U", text_value(SB_DEBUG_MODES.first()));
    _file_semaphore = field_of("-S", ValueHolder::flag(false), true);
    _result_file_path = field_of("-Sp", text_value(RESULT_FILE_DEFAULT_PATH));
    _debug_print = field_of("-P", ValueHolder::flag(false), true);

    // With no vendor mode the flag is off and so never reaches the command line.
    const bool vendor = asv_mode || qn5_mode;
    vendorSpecific_mode = std::make_unique<Widget>(
        nullptr, CommandArgument(vendor ? vendorSwitch.toStdString() : std::string(), true, ValueHolder::flag(vendor)));
    _lane0 = field_of("-L0", ValueHolder::flag(true), true);
    _lane1 = field_of("-L1", ValueHolder::flag(true), true);
    _tbt3 = field_of("-T", ValueHolder::flag(false), true);

    _DUT_frame_widgets = {_tool_usage_mode.get(), _test.get(),      _operation.get(),
                          _tested_port.get(),     _link.get(),      _tested_lane.get(),
                          _usb4_tbt3.get(),       _gen.get(),       _early_operation.get()};
    _properties_frame_widgets = {_pattern.get(),          _dut_type.get(),       _swap_lanes.get(),
                                 _preset.get(),           _modification.get(),   _deemphasis.get(),
                                 _preshoot.get(),         _txffe_swap_detection.get(), _crosstalk.get(),
                                 _time.get(),             _margin_test.get(),    _independent_margin.get(),
                                 _margin.get(),           _ber_level_contour.get(), _voltage_offset_range.get(),
                                 _offset_steps.get(),     _error_counter.get()};
    _test_equipment_frame_widgets = {_ftdi_name.get(), _sb_debug_mode.get(), _file_semaphore.get(),
                                     _result_file_path.get(), _debug_print.get()};
    _disable_on_reset = {_modification.get(),      _deemphasis.get(),        _preshoot.get(),
                         _margin_test.get(),       _independent_margin.get(), _margin.get(),
                         _ber_level_contour.get(), _voltage_offset_range.get(), _offset_steps.get(),
                         _error_counter.get(),     _pattern.get(),           _preset.get(),
                         _result_file_path.get(),  _crosstalk.get(),         _txffe_swap_detection.get()};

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

    setWindowTitle(WINDOW_TITLE.arg(version));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(DEFAULT_WINDOW_BACKGROUND));
    setPalette(palette);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);

    if (_full_mode) {
        _banner = std::make_unique<Widget>(central);
        auto* banner = static_cast<QPushButton*>(
            _banner->add_button(QStringLiteral("Warning, You are running in Debug Mode"), nullptr));
        banner->setFont(QFont(QStringLiteral("Sans"), 16, QFont::Bold));
        banner->setStyleSheet(QStringLiteral("QPushButton { background-color: red; }"
                                             "QPushButton:disabled { color: yellow; background-color: red; }"
                                             "QPushButton:hover { background-color: red; }"));
        banner->setEnabled(false);
        root->addWidget(banner);
        _banner->set_geo_manager(Widget::PACK);
    }

    _main_frame = std::make_unique<Widget>(central);
    auto* main = static_cast<QFrame*>(_main_frame->add_frame(DEFAULT_WIDGETS_HEIGHT, DEFAULT_WIDGETS_WIDTH,
                                                            QStringLiteral("flat")));
    auto* main_layout = new QHBoxLayout(main);
    main_layout->setContentsMargins(0, 0, 0, 0);
    root->addWidget(main, 1);

    _parameters_frame = std::make_unique<Widget>(main);
    QWidget* parameters = _parameters_frame->add_label_frame(QStringLiteral("Parameters"));
    auto* parameters_layout = new QHBoxLayout(parameters);
    parameters_layout->setSpacing(4);  // 2 pixels each side
    main_layout->addWidget(parameters, 0, Qt::AlignLeft);

    auto add_parameter_frame = [&](std::unique_ptr<Widget>& holder, const QString& title, int stretch) {
        holder = std::make_unique<Widget>(parameters);
        QWidget* frame = holder->add_label_frame(title);
        parameters_layout->addWidget(frame, stretch);
        holder->set_geo_manager(Widget::PACK);
        return frame;
    };
    QWidget* functions = add_parameter_frame(_functions_frame, QStringLiteral("Functions"), 0);
    QWidget* properties = add_parameter_frame(_properties_frame, QStringLiteral("Properties"), 0);
    QWidget* settings = add_parameter_frame(_settings_frame, QStringLiteral("Settings"), 1);

    _shell_frame = std::make_unique<Widget>(main);
    QWidget* shell_frame = _shell_frame->add_label_frame(QStringLiteral("Shell"));
    main_layout->addWidget(shell_frame, 1);
    auto* shell_layout = new QVBoxLayout(shell_frame);
    _shell = std::make_unique<Widget>(shell_frame);
    shell_layout->addWidget(_shell->add_scrolled_text(10, 70));

    _command_frame = std::make_unique<Widget>(central);
    QWidget* command_frame = _command_frame->add_label_frame(QStringLiteral("Command"));
    root->addWidget(command_frame, _full_mode ? 1 : 0);
    auto* command_layout = new QVBoxLayout(command_frame);
    if (_full_mode) {
        _command_box = std::make_unique<Widget>(command_frame);
        command_layout->addWidget(_command_box->add_scrolled_text(
            static_cast<int>(DEFAULT_WIDGETS_HEIGHT * DEFAULT_WIDGETS_HEIGHT_MULTIPLIER), 73));
    }
    auto* buttons = new QHBoxLayout;
    command_layout->addLayout(buttons);
    auto add_button = [&](std::unique_ptr<Widget>& holder, const QString& text, std::function<void()> command) {
        holder = std::make_unique<Widget>(command_frame);
        buttons->addWidget(holder->add_button(text, std::move(command)), 1);
        holder->set_geo_manager(Widget::PACK);
    };
    add_button(_run_button, QStringLiteral("Run Command"), [this] { _run_command_button_event(false); });
    add_button(_init_button, QStringLiteral("Init Controller"), [this] { _run_command_button_event(true); });
    add_button(_stop_button, QStringLiteral("Stop"), [this] { _stop_command_button_event(); });
    add_button(_clear_button, QStringLiteral("Clear"),
               [this] { _reset_command_button_event(_disable_on_reset, *_properties_frame); });
    _stop_button->change_state(Widget::DISABLED);

    _add_DUT_widgets(functions);
    _add_properties_widgets(properties);
    _add_test_equipment_widgets(settings);
    _arrange_grid_widgets(_DUT_frame_widgets);
    _arrange_grid_widgets(_properties_frame_widgets);
    _arrange_grid_widgets(_test_equipment_frame_widgets);
    if (!_full_mode)
        _settings_frame->change_state(Widget::DISABLED);

    _test->change_state(Widget::DISABLED);
    _deemphasis->change_state(Widget::DISABLED);
    _preshoot->change_state(Widget::DISABLED);
    if (!_full_mode)
        _crosstalk->change_state(Widget::DISABLED);
    if (!_full_mode || asv_mode)
        _early_operation->change_state(Widget::DISABLED);
    _result_file_path->change_state(Widget::DISABLED);

    _command->add_arguments(_base_arguments());

    _update_operation_parameters();
    _update_tested_lane();
    _update_command_string();

    _command_for_init = commandText();

    set_text(*_tool_usage_mode, TESTS_MODE);
    _usage_mode_event();

    _bind_events();
}

void GUI::_add_DUT_widgets(QWidget* frame) {
    for (Widget* widget : _DUT_frame_widgets)
        widget->set_frame(frame);
    _tool_usage_mode->add_combo_box(USAGE_MODES);
    _tool_usage_mode->add_label(QStringLiteral("Tool Usage Mode:"));
    _test->add_combo_box(TESTS, nullptr, 39);
    _test->add_label(QStringLiteral("Test:"));
    _operation->add_combo_box(OPERATIONS, nullptr, 30);
    _operation->add_label(QStringLiteral("Operation:"));
    _tested_port->add_entry();
    _tested_port->add_label(QStringLiteral("Tested Port:"));
    _link->add_combo_box(ACTIVE_LANES);
    _link->add_label(QStringLiteral("Link:"));
    _tested_lane->add_combo_box({LANE_ALL});
    _tested_lane->add_label(QStringLiteral("Tested Lane:"));
    _usb4_tbt3->add_combo_box(THUNDERBOLT_GEN);
    _usb4_tbt3->add_label(QStringLiteral("USB4 / TBT3:"));
    _gen->add_combo_box(GENERATIONS);
    _gen->add_label(QStringLiteral("Gen:"));
    _early_operation->add_check_button();
    _early_operation->add_label(QStringLiteral("Early Operation:"));
}

void GUI::_add_properties_widgets(QWidget* frame) {
    for (Widget* widget : _properties_frame_widgets)
        widget->set_frame(frame);
    _pattern->add_combo_box(PATTERNS);
    _pattern->add_label(QStringLiteral("Pattern:"));
    _dut_type->add_combo_box(DUT_TYPES);
    _dut_type->add_label(QStringLiteral("DUT Type:"));
    _swap_lanes->add_combo_box(SWAP_LANE_TYPES);
    _swap_lanes->add_label(QStringLiteral("Swap Lanes:"));
    _preset->add_combo_box(PRESETS);
    _preset->add_label(PRESET_LABEL_DEFAULT);
    _modification->add_check_button();
    _modification->add_label(QStringLiteral("Preset Modification Enable:"));
    _deemphasis->add_check_button();
    _deemphasis->add_label(QStringLiteral("De-Emphasis Enable:"));
    _preshoot->add_check_button();
    _preshoot->add_label(QStringLiteral("Pre-Shooting Enable:"));
    _txffe_swap_detection->add_combo_box(TXFFE_SWAP_DETECTION_TYPES);
    _txffe_swap_detection->add_label(QStringLiteral("TxFFE Swap Detection:"));
    _crosstalk->add_check_button();
    _crosstalk->add_label(QStringLiteral("Crosstalk Enable:"));
    _time->add_entry();
    _time->add_label(QStringLiteral("Time(sec):"));
    _margin_test->add_combo_box(MARGIN_TESTS);
    _margin_test->add_label(QStringLiteral("Margin Test:"));
    _independent_margin->add_combo_box(INDEPENDENT_MARGIN_TIMING, nullptr, 30);
    _independent_margin->add_label(QStringLiteral("Independent Margin:"));
    _margin->add_combo_box(TIMES);
    _margin->add_label(QStringLiteral("Margin:"));
    _ber_level_contour->add_entry();
    _ber_level_contour->add_label(QStringLiteral("BER Level Contour:"));
    _voltage_offset_range->add_combo_box(VOLTAGE_OFFSET_RANGES);
    _voltage_offset_range->add_label(QStringLiteral("Rx Voltage Offset Range:"));
    _offset_steps->add_entry();
    _offset_steps->add_label(QStringLiteral("Offset Steps:"));
    _error_counter->add_combo_box(ERROR_COUNTERS);
    _error_counter->add_label(QStringLiteral("Error Counter:"));
}

void GUI::_add_test_equipment_widgets(QWidget* frame) {
    for (Widget* widget : _test_equipment_frame_widgets)
        widget->set_frame(frame);
    _ftdi_name->add_entry();
    _ftdi_name->add_label(QStringLiteral("FTDI Name:"));
    _sb_debug_mode->add_combo_box(SB_DEBUG_MODES, nullptr, 11);
    _sb_debug_mode->add_label(QStringLiteral("SB Debug Mode:"));
    _file_semaphore->add_check_button();
    _file_semaphore->add_label(QStringLiteral("File Semaphore:"));
    _result_file_path->add_entry(nullptr, DEFAULT_WIDGETS_WIDTH * DEFAULT_WIDGETS_WIDTH_MULTIPLIER);
    _result_file_path->add_label(QStringLiteral("Result File path:"));
    _debug_print->add_check_button();
    _debug_print->add_label(QStringLiteral("Debug Print:"));
}

void GUI::_arrange_grid_widgets(const std::vector<Widget*>& widgets) {
    int row = 0;
    for (Widget* widget : widgets) {
        widget->set_label_grid_location(0, row);
        widget->set_widget_grid_location(1, row);
        widget->set_geo_manager(Widget::GRID);
        ++row;
    }
    if (widgets.empty())
        return;
    // 3 pixels either side of each cell, 3 below each element, 2 above the first.
    auto* grid = qobject_cast<QGridLayout*>(widgets.front()->widget()->parentWidget()->layout());
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    grid->setContentsMargins(3, 2, 3, 3);
    grid->setRowStretch(row, 1);  // the fields stay at the top of a taller frame
}

void GUI::_add_general_event_to_entry(Widget& widget, const Widget::Handler& handler) {
    for (auto event : {Widget::Event::PointerLeave, Widget::Event::Return, Widget::Event::Tab,
                       Widget::Event::FocusIn, Widget::Event::FocusOut})
        widget.bind_event(event, handler);
}

void GUI::_bind_events() {
    using E = Widget::Event;
    auto general = [this](Widget& widget) { return [this, &widget] { _general_widget_event(widget); }; };

    _tool_usage_mode->bind_event(E::Selected, [this] { _usage_mode_event(); });
    _test->bind_event(E::Selected, [this] { _test_box_event(); });
    _operation->bind_event(E::Selected, [this] { _operation_box_event(); });
    _add_general_event_to_entry(*_tested_port, [this] { _DUT_port_event(); });
    _link->bind_event(E::Selected, [this] { _lanes_selection_event(); });
    _tested_lane->bind_event(E::Selected, general(*_tested_lane));
    _usb4_tbt3->bind_event(E::Selected, [this] { _thunderbolt_gen_event(); });
    _gen->bind_event(E::Selected, [this] { _gen3_event(); });
    for (Widget* check : {_early_operation.get(), _deemphasis.get(), _preshoot.get(), _crosstalk.get(),
                          _debug_print.get()})
        check->bind_event(E::Clicked, general(*check));
    for (Widget* combo : {_pattern.get(), _swap_lanes.get(), _txffe_swap_detection.get(), _dut_type.get(),
                          _error_counter.get()})
        combo->bind_event(E::Selected, general(*combo));
    for (Widget* entry : {_time.get(), _ber_level_contour.get(), _offset_steps.get()})
        _add_general_event_to_entry(*entry, general(*entry));
    _preset->bind_event(E::Selected, [this] { _preset_box_event(); });
    _modification->bind_event(E::Clicked, [this] { _modification_check_button_event(); });
    _margin_test->bind_event(E::Selected, [this] { _margin_test_box_event(); });
    _independent_margin->bind_event(E::Selected, [this] { _margin_Independent_box_event(); });
    _margin->bind_event(E::Selected, [this] { _margin_box_event(); });
    _voltage_offset_range->bind_event(E::Selected, [this] { _voltage_offset_range_event(); });
    _add_general_event_to_entry(*_ftdi_name, [this] { _ftdi_name_event(); });
    _sb_debug_mode->bind_event(E::Selected, [this] { _sbDebugMode_event(); });
    _file_semaphore->bind_event(E::Clicked, [this] { _file_semaphore_check_button_event(); });
    _add_general_event_to_entry(*_result_file_path, [this] { _file_semaphore_entries_event(); });
}

std::vector<std::pair<CommandArgument, GUI::Explicit>> GUI::_base_arguments() const {
    return {
        {arg(*vendorSpecific_mode), std::nullopt}, {arg(*_tested_port), std::nullopt},
        {arg(*_lane0), std::nullopt},              {arg(*_lane1), std::nullopt},
        {arg(*_tested_lane), std::nullopt},        {arg(*_gen), true},
        {arg(*_operation), std::nullopt},          {arg(*_sb_debug_mode), std::nullopt},
    };
}

// ---------------------------------------------------------------------------
// Small helpers

QString GUI::text(const Widget& widget) { return widget.value_text(); }

bool GUI::ticked(const Widget& widget) {
    const auto& holder = widget.holder() ? widget.holder() : arg(widget).value();
    const auto& value = holder->get();
    const bool* flag = std::get_if<bool>(&value);
    return flag && *flag;
}

void GUI::set_text(Widget& widget, const QString& value) { arg(widget).value()->set(value.toStdString()); }
void GUI::set_number(Widget& widget, long long value) { arg(widget).value()->set(value); }
void GUI::set_flag(Widget& widget, bool value) { arg(widget).value()->set(value); }

const CommandArgument& GUI::arg(const Widget& widget) {
    if (!widget.argument())
        throw std::logic_error("field without an engine option");
    return *widget.argument();
}

void GUI::_add(const Widget& widget, const Explicit& value) { _command->add_argument(arg(widget), value); }
void GUI::_remove(const Widget& widget) { _command->remove_argument(arg(widget)); }

Widget& GUI::field(Field field) {
    switch (field) {
    case Field::ToolUsageMode: return *_tool_usage_mode;
    case Field::Test: return *_test;
    case Field::Operation: return *_operation;
    case Field::TestedPort: return *_tested_port;
    case Field::Link: return *_link;
    case Field::TestedLane: return *_tested_lane;
    case Field::Usb4Tbt3: return *_usb4_tbt3;
    case Field::Gen: return *_gen;
    case Field::EarlyOperation: return *_early_operation;
    case Field::Pattern: return *_pattern;
    case Field::DutType: return *_dut_type;
    case Field::SwapLanes: return *_swap_lanes;
    case Field::Preset: return *_preset;
    case Field::PresetModification: return *_modification;
    case Field::DeEmphasis: return *_deemphasis;
    case Field::PreShooting: return *_preshoot;
    case Field::TxffeSwapDetection: return *_txffe_swap_detection;
    case Field::Crosstalk: return *_crosstalk;
    case Field::Time: return *_time;
    case Field::MarginTest: return *_margin_test;
    case Field::IndependentMargin: return *_independent_margin;
    case Field::Margin: return *_margin;
    case Field::BerLevelContour: return *_ber_level_contour;
    case Field::RxVoltageOffsetRange: return *_voltage_offset_range;
    case Field::OffsetSteps: return *_offset_steps;
    case Field::ErrorCounter: return *_error_counter;
    case Field::FtdiName: return *_ftdi_name;
    case Field::SbDebugMode: return *_sb_debug_mode;
    case Field::FileSemaphore: return *_file_semaphore;
    case Field::ResultFilePath: return *_result_file_path;
    case Field::DebugPrint: return *_debug_print;
    }
    throw std::logic_error("unknown field");
}

QPushButton* GUI::button(Button button) const {
    const Widget* holder = nullptr;
    switch (button) {
    case Button::RunCommand: holder = _run_button.get(); break;
    case Button::InitController: holder = _init_button.get(); break;
    case Button::Clear: holder = _clear_button.get(); break;
    case Button::Stop: holder = _stop_button.get(); break;
    }
    return holder ? qobject_cast<QPushButton*>(holder->widget()) : nullptr;
}

QTextEdit* GUI::commandBox() const {
    return _command_box ? qobject_cast<QTextEdit*>(_command_box->widget()) : nullptr;
}

QString GUI::commandText() const { return QString::fromStdString(_command->generate_command()); }

// ---------------------------------------------------------------------------
// Rules

void GUI::_update_widget_state(Widget& widget, const QString& state, const Explicit& value) {
    widget.change_state(state == UNVISIBLE_DISABLED ? Widget::DISABLED : state);
    if (state == Widget::NORMAL || state == Widget::READONLY || state == UNVISIBLE_DISABLED)
        _add(widget, value);
    else if (state == Widget::DISABLED)
        _remove(widget);
}

void GUI::_update_command_string() {
    const QString full = commandText();
    const QString base = _tests_file_path + QLatin1Char(' ');
    _command_string = ENGINE_PROGRAM_NAME + QLatin1Char(' ') + (full.startsWith(base) ? full.mid(base.size()) : full);
    if (QTextEdit* box = commandBox())
        box->setPlainText(_command_string);
}

void GUI::_general_widget_event(Widget& widget) {
    // A whole-number field that does not read as a number changes nothing.
    if (widget.holder() && widget.holder()->holdsNumber() && qobject_cast<QLineEdit*>(widget.widget())) {
        const auto number = parse_whole_number(widget.displayed_text());
        if (!number)
            return;
        widget.holder()->set(*number);
    }
    if (widget.element_disabled() || (is_text_field(widget) && text(widget).isEmpty()))
        _remove(widget);
    else
        _add(widget);
    _update_command_string();
}

void GUI::_general_widget_event_with_quote(Widget& widget) {
    const QString value = text(widget);
    if (!widget.element_disabled() && !value.isEmpty()) {
        qsizetype begin = 0;
        qsizetype end = value.size();
        while (begin < end && value[begin] == QLatin1Char('"'))
            ++begin;
        while (end > begin && value[end - 1] == QLatin1Char('"'))
            --end;
        set_text(widget, QLatin1Char('"') + value.mid(begin, end - begin) + QLatin1Char('"'));
    }
    _general_widget_event(widget);
}

void GUI::_DUT_port_event() {
    const QString value = text(*_tested_port);
    const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](QChar ch) {
        return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
    });
    if (!digits) {
        set_text(*_tested_port, QString());
        _remove(*_tested_port);
        _update_command_string();
        return;
    }
    QString significant = value;
    while (significant.size() > 1 && significant.front() == QLatin1Char('0'))
        significant.remove(0, 1);
    if (significant.size() > 2 || significant.toInt() > TESTED_PORT_MAX) {
        _remove(*_tested_port);
        _update_command_string();
        return;
    }
    _general_widget_event(*_tested_port);
}

void GUI::_update_tested_lane() {
    const bool operation_shown = _operation->shown();
    const QString task = operation_shown ? text(*_operation) : text(*_test);
    const bool one_lane = operation_shown ? OPERATIONS_SUPPORTS_SINGLE_LANE_ONLY.contains(task)
                                          : TESTS_SUPPORTS_SINGLE_LANE_ONLY.contains(task);
    const bool qn5_tests = qn5_mode && text(*_tool_usage_mode) == TESTS_MODE;
    const bool lane0 = ticked(*_lane0);
    const bool lane1 = ticked(*_lane1);

    QStringList choices;
    if (lane0)
        choices << LANE_0;
    if (lane1)
        choices << LANE_1;
    if (text(*_link) == DUAL_LANE && !one_lane && !qn5_tests)
        choices << LANE_ALL;

    QString value = text(*_tested_lane);
    if (lane0 && lane1 && !one_lane && !qn5_tests)
        value = LANE_ALL;
    else if (value == LANE_ALL || value == LANE_1)
        value = choices.value(0);
    if (choices.isEmpty())
        value.clear();
    _tested_lane->set_choices(choices);
    set_text(*_tested_lane, value);
}

void GUI::_lanes_selection_event() {
    if (text(*_link) == DUAL_LANE) {
        set_flag(*_lane0, true);
        set_flag(*_lane1, true);
        _update_tested_lane();
        _add(*_lane0);
        _add(*_lane1);
        _add(*_tested_lane);
    } else {
        set_flag(*_lane0, true);
        set_flag(*_lane1, false);
        _remove(*_lane1);
        _update_tested_lane();
        _general_lane_check_button_event();
    }
    _update_command_string();
}

void GUI::_general_lane_check_button_event() {
    _add(*_lane0);
    _add(*_tested_lane);
}

void GUI::_thunderbolt_gen_event() {
    const QString value = text(*_usb4_tbt3);
    if (value == USB4) {
        _remove(*_tbt3);
        set_flag(*_tbt3, false);
    } else if (value == TBT3) {
        set_flag(*_tbt3, true);
        _add(*_tbt3);
    }
    _update_command_string();
}

void GUI::_gen3_event() {
    const auto it = GENERATION_TO_ARG.constFind(text(*_gen));
    if (it != GENERATION_TO_ARG.constEnd())
        _add(*_gen, it.value());
    _update_command_string();
}

void GUI::_switch_gen2(bool to_gen2) {
    if (to_gen2 && text(*_tool_usage_mode) == TESTS_MODE) {
        set_text(*_gen, GEN2);
        _gen->set_choices({GEN2});
    } else {
        _gen->set_choices(GENERATIONS);
    }
    _gen3_event();
}

void GUI::_switch_tbt(bool to_tbt3) {
    if (to_tbt3 && text(*_tool_usage_mode) == TESTS_MODE) {
        set_text(*_usb4_tbt3, TBT3);
        _usb4_tbt3->set_choices({TBT3});
    } else {
        _usb4_tbt3->set_choices(THUNDERBOLT_GEN);
    }
    _thunderbolt_gen_event();
}

void GUI::_switch_usb4(bool to_usb4) {
    if (to_usb4 && text(*_tool_usage_mode) == TESTS_MODE) {
        set_text(*_usb4_tbt3, USB4);
        _usb4_tbt3->set_choices({USB4});
    }
    _thunderbolt_gen_event();
}

void GUI::_update_preset_label_text(const QString& task) {
    if (task == SET_TX_COMPLIANCE || TX_TESTS.contains(task))
        _preset->set_label_text(PRESET_LABEL_TX);
    else if (task == SET_RX_COMPLIANCE || RX_TESTS.contains(task))
        _preset->set_label_text(PRESET_LABEL_RX);
    else
        _preset->set_label_text(PRESET_LABEL_DEFAULT);
}

void GUI::_update_properties_frame_status() {
    const bool any_shown = std::any_of(_properties_frame_widgets.begin(), _properties_frame_widgets.end(),
                                       [](const Widget* widget) { return widget->shown(); });
    if (!any_shown)
        _shrink_properties_frame(*_properties_frame);
}

// An empty Properties frame narrows to its base width; its layout widens it
// again as soon as a field shows.
void GUI::_shrink_properties_frame(Widget& frame) {
    if (QWidget* element = frame.widget()) {
        element->resize(FRAME_BASE_WIDTH, element->height());
        element->updateGeometry();
    }
}

void GUI::_modification_check_button_event() {
    _add(*_modification);
    if (!ticked(*_modification)) {
        set_flag(*_deemphasis, false);
        set_flag(*_preshoot, false);
        _update_widget_state(*_preset, Widget::DISABLED);
    } else {
        set_flag(*_deemphasis, true);
        set_flag(*_preshoot, true);
        _update_widget_state(*_preset, Widget::READONLY);
    }
    _update_modifications_properties();
    _update_command_string();
}

void GUI::_update_modifications_properties() {
    if (ticked(*_modification)) {
        const QString state =
            TX_TESTS_SUPPORTS_MODIFICATION.contains(text(*_test)) ? Widget::NORMAL : UNVISIBLE_DISABLED;
        _update_widget_state(*_deemphasis, state);
        _update_widget_state(*_preshoot, state);
    } else {
        _update_widget_state(*_deemphasis, Widget::DISABLED);
        _update_widget_state(*_preshoot, Widget::DISABLED);
    }
}

void GUI::_tests_update_modifications(const QString& state) {
    set_flag(*_modification, state == Widget::NORMAL || state == Widget::READONLY);
    _modification_check_button_event();
    _modification->change_state(Widget::DISABLED);
    _deemphasis->change_state(Widget::DISABLED);
    _preshoot->change_state(Widget::DISABLED);
}

void GUI::_update_operation_parameters() {
    const QString operation = text(*_operation);
    const bool hw = OPERATIONS_SUPPORTS_RUN_HW_LANE_MARGINING.contains(operation);
    const bool sw = OPERATIONS_SUPPORTS_RUN_SW_LANE_MARGINING.contains(operation);
    const bool margining = OPERATIONS_SUPPORTS_RUN_HW_SW_LANE_MARGINING.contains(operation);
    auto rule = [this](Widget& widget, bool on, const QString& state, const Explicit& value = std::nullopt) {
        _update_widget_state(widget, on ? state : Widget::DISABLED, on ? value : std::nullopt);
    };
    auto code = [](const QHash<QString, QString>& map, const Widget& widget) -> Explicit {
        return map.value(text(widget)).toStdString();
    };

    rule(*_pattern, OPERATIONS_SUPPORTS_PATTERN.contains(operation), Widget::READONLY);
    rule(*_preset, OPERATIONS_SUPPORTS_PRESET.contains(operation), Widget::READONLY);
    rule(*_modification, OPERATIONS_SUPPORTS_MODIFICATIONS.contains(operation), Widget::NORMAL);
    rule(*_crosstalk, OPERATIONS_SUPPORTS_XTALK.contains(operation), Widget::NORMAL);
    rule(*_margin_test, margining, Widget::READONLY, code(MARGIN_TEST_TO_ARG, *_margin_test));
    rule(*_margin, margining, Widget::READONLY, code(MARGIN_TO_ARG, *_margin));
    rule(*_independent_margin, hw, Widget::READONLY, code(INDEPENDENT_MARGIN_TO_ARG, *_independent_margin));
    rule(*_voltage_offset_range, margining, Widget::READONLY);
    rule(*_ber_level_contour, hw, Widget::NORMAL);
    rule(*_offset_steps, sw, Widget::NORMAL);
    rule(*_error_counter, sw, Widget::READONLY);
    _update_widget_state(*_time, Widget::DISABLED);
    _update_widget_state(*_txffe_swap_detection, Widget::DISABLED);

    if (_modification->state() == Widget::DISABLED) {
        set_flag(*_modification, false);
        _update_modifications_properties();
    }
}

void GUI::_operation_box_event() {
    const QString operation = text(*_operation);

    _update_operation_parameters();
    _modification_check_button_event();
    _update_properties_frame_status();

    _update_widget_state(*_tested_port,
                         TESTS_NOT_USING_PORT.contains(operation) ? Widget::DISABLED : Widget::NORMAL);

    if (TESTS_NOT_USING_LANE.contains(operation)) {
        _link->change_state(Widget::DISABLED);
        _update_widget_state(*_tested_lane, Widget::DISABLED);
    } else {
        _link->change_state(Widget::READONLY);
        _update_widget_state(*_tested_lane, Widget::READONLY);
    }

    const QString speed_state =
        TESTS_NOT_USING_GEN_USB4_TBT3.contains(operation) ? Widget::DISABLED : Widget::READONLY;
    _usb4_tbt3->change_state(speed_state);
    _gen->change_state(speed_state);

    _update_widget_state(*_txffe_swap_detection, OPERATIONS_SUPPORTS_TXFFE_SWAP_DETECTION.contains(operation)
                                                     ? Widget::NORMAL
                                                     : Widget::DISABLED);

    _thunderbolt_gen_event();
    _gen3_event();

    if (OPERATIONS_SUPPORTS_PRESET_WITHOUT_MODIFICATION.contains(operation))
        _update_widget_state(*_preset, Widget::READONLY);

    _margin_Independent_box_event();
    _lanes_selection_event();
    _update_preset_label_text(operation);

    _general_widget_event(*_operation);
}

void GUI::_test_box_event() {
    const QString test = text(*_test);
    const bool one_lane = TESTS_SUPPORTS_SINGLE_LANE_ONLY.contains(test);

    if (TX_TESTS.contains(test)) {
        if (qn5_mode) {
            set_text(*_tested_lane, LANE_0);
            _link->change_state(one_lane ? Widget::NORMAL : Widget::DISABLED);
            _tested_lane->change_state(Widget::READONLY);
        } else {
            set_text(*_tested_lane, LANE_ALL);
            _link->change_state(one_lane ? Widget::NORMAL : Widget::DISABLED);
            _tested_lane->change_state(one_lane ? Widget::READONLY : Widget::DISABLED);
        }
        _update_widget_state(*_time, Widget::DISABLED);
        _update_widget_state(*_txffe_swap_detection, Widget::DISABLED);
        if (TX_TESTS_SUPPORTS_MODIFICATION.contains(test)) {
            _tests_update_modifications(Widget::NORMAL);
            const QString shown = TX_TESTS_DOESNT_SUPPORT_MODIFICATION_PROPERTIES.contains(test) ? Widget::DISABLED
                                                                                                 : Widget::NORMAL;
            _deemphasis->change_state(shown);
            _preshoot->change_state(shown);
        } else {
            _tests_update_modifications(Widget::DISABLED);
        }
    } else if (RX_TESTS.contains(test)) {
        set_text(*_tested_lane, LANE_ALL);
        _link->change_state(Widget::READONLY);
        _tested_lane->change_state(Widget::READONLY);
        _update_widget_state(*_time, RX_TESTS_WITHOUT_TIME.contains(test) ? Widget::DISABLED : Widget::NORMAL);
        const QString dut_state = RX_TESTS_WITHOUT_DUT_TYPE.contains(test) ? Widget::DISABLED : Widget::NORMAL;
        _update_widget_state(*_txffe_swap_detection, dut_state);
        _update_widget_state(*_dut_type, dut_state);
        _tests_update_modifications(Widget::DISABLED);
    }

    if (TESTS_SUPPORTS_PATTERN.contains(test)) {
        set_text(*_pattern, TESTS_PATTERNS.first());
        _pattern->set_choices(TESTS_PATTERNS);
        _update_widget_state(*_pattern, Widget::READONLY);
    } else if (TESTS_NOT_USING_PATTERN.contains(test)) {
        _update_widget_state(*_pattern, Widget::DISABLED);
    } else {
        const QString pattern = test_pattern(test);
        set_text(*_pattern, pattern);
        _pattern->set_choices(PATTERNS);
        _pattern->change_state(Widget::VISIBLE_DISABLED);
        _add(*_pattern, pattern.toStdString());
    }

    const bool preset = TX_TESTS_SUPPORTS_MODIFICATION.contains(test) || RX_TESTS_SUPPORTS_PRESET.contains(test) ||
                        (qn5_mode && TX_TESTS.contains(test) && test != TX_ELECTRICAL_IDLE);
    _update_widget_state(*_preset, preset ? Widget::READONLY : Widget::DISABLED);
    _update_preset_label_text(test);

    if (_full_mode && !asv_mode && !qn5_mode) {
        const bool offer = TX_TESTS.contains(test) && !TX_TESTS_SUPPORTS_MODIFICATION.contains(test) &&
                           test != TX_ELECTRICAL_IDLE;
        _modification->change_state(offer ? Widget::NORMAL : Widget::DISABLED);
    }

    if (TESTS_USB4_ONLY.contains(test)) {
        _switch_usb4(true);
        _switch_gen2(false);
    } else if (TESTS_TBT3_GEN2_ONLY.contains(test)) {
        _switch_gen2(true);
        _switch_tbt(true);
    } else {
        _switch_gen2(false);
        _switch_tbt(false);
    }

    _lanes_selection_event();

    _update_widget_state(*_crosstalk, TESTS_SUPPORTS_XTALK.contains(test) ? Widget::NORMAL : Widget::DISABLED);
    if (!_full_mode)
        _crosstalk->change_state(Widget::DISABLED);

    const QString dut_type = test_dut_type(test);
    set_text(*_dut_type, dut_type);
    _add(*_dut_type, dut_type.toStdString());

    _add(*_test, _get_test_command_value().toStdString());

    _update_preset_label_text(test);
    _update_properties_frame_status();
    _update_command_string();
}

void GUI::_usage_mode_event() {
    if (text(*_tool_usage_mode) == OPERATIONS_MODE) {
        set_text(*_test, TX_EQUALIZATION);
        _link->change_state(Widget::READONLY);
        _tested_lane->change_state(Widget::READONLY);
        set_text(*_pattern, QStringLiteral("PRBS31"));
        _pattern->set_choices(PATTERNS);
        _update_widget_state(*_pattern, Widget::READONLY);
        set_text(*_dut_type, QStringLiteral("Router"));
        _update_widget_state(*_dut_type, Widget::READONLY);
        _tests_update_modifications(Widget::DISABLED);
        _switch_gen2(false);
        _switch_tbt(false);
        _shrink_properties_frame(*_properties_frame);
        _update_widget_state(*_operation, Widget::READONLY);
        _update_widget_state(*_test, Widget::DISABLED);
        _update_widget_state(*_time, Widget::DISABLED);
        _update_widget_state(*_txffe_swap_detection, Widget::DISABLED);
        _operation_box_event();
    } else if (text(*_tool_usage_mode) == TESTS_MODE) {
        set_text(*_operation, SET_TX_COMPLIANCE);
        _operation_box_event();
        _update_widget_state(*_operation, Widget::DISABLED);
        _update_widget_state(*_test, Widget::READONLY, _get_test_command_value().toStdString());
        _dut_type->change_state(Widget::VISIBLE_DISABLED);
        _test_box_event();
        set_text(*_link, DUAL_LANE);
        _lanes_selection_event();
    }
    _update_command_string();
}

void GUI::_margin_test_box_event() {
    const QString margin_test = text(*_margin_test);
    if (margin_test == QLatin1String("Time")) {
        _margin->set_choices(TIMES);
        set_text(*_margin, TIMES.first());
        _independent_margin->set_choices(INDEPENDENT_MARGIN_TIMING);
        set_text(*_independent_margin, INDEPENDENT_MARGIN_TIMING.first());
    } else if (margin_test == QLatin1String("Voltage")) {
        _margin->set_choices(VOLTAGES);
        set_text(*_margin, VOLTAGES.first());
        _independent_margin->set_choices(INDEPENDENT_MARGIN_VOLTAGE);
        set_text(*_independent_margin, INDEPENDENT_MARGIN_VOLTAGE.first());
    }
    _margin_Independent_box_event();
    if (MARGIN_TEST_TO_ARG.contains(margin_test))
        _add(*_margin_test, MARGIN_TEST_TO_ARG.value(margin_test).toStdString());
    _update_command_string();
    _margin_box_event();
}

void GUI::_margin_Independent_box_event() {
    const QString code = INDEPENDENT_MARGIN_TO_ARG.value(text(*_independent_margin));
    if (text(*_operation) == RUN_HW_LANE_MARGINING && !code.isEmpty())
        _add(*_independent_margin, code.toStdString());
    if (code == QLatin1String("Min") || code == QLatin1String("Both"))
        _margin->change_state(Widget::DISABLED);
    else if (code == QLatin1String("Either"))
        _margin->change_state(Widget::READONLY);
    _update_command_string();
}

void GUI::_margin_box_event() {
    const QString margin = text(*_margin);
    if (MARGIN_TO_ARG.contains(margin))
        _add(*_margin, MARGIN_TO_ARG.value(margin).toStdString());
    _update_command_string();
}

void GUI::_voltage_offset_range_event() {
    const auto it = VOLTAGE_OFFSET_TO_ARG.constFind(text(*_voltage_offset_range));
    if (it != VOLTAGE_OFFSET_TO_ARG.constEnd())
        _add(*_voltage_offset_range, it.value());
    _update_command_string();
}

void GUI::_preset_box_event() {
    if (_run && _run->runFlag()) {
        // The first pick during a run answers the engine's preset request; in
        // file-semaphore mode the answer goes through the Result File path.
        // Written whole and then renamed into place, so the engine, which
        // reads as soon as the file exists, never sees it half written.
        if (ticked(*_file_semaphore)) {
            QSaveFile file(text(*_result_file_path));
            const QByteArray preset = text(*_preset).toUtf8();
            const bool written = file.open(QIODevice::WriteOnly) && file.write(preset) == preset.size() &&
                                 file.commit();
            if (!written && shellPane())
                shell_pane::append(shellPane(),
                                   QStringLiteral("Could not write the preset to %1: %2\n")
                                       .arg(text(*_result_file_path), file.errorString()),
                                   shell_pane::Style::Warning);
        }
        _run->clearRunFlag();
        return;
    }
    _general_widget_event(*_preset);
}

void GUI::_ftdi_name_event() {
    _general_widget_event_with_quote(*_ftdi_name);
    const QString name = text(*_ftdi_name);
    if (!name.isEmpty())
        _update_init(QStringLiteral("-Nf"), name, false);
    else if (split_words(_command_for_init).contains(QStringLiteral("-Nf")))
        _update_init(QStringLiteral("-Nf"), QString(), true);
}

void GUI::_sbDebugMode_event() {
    _general_widget_event(*_sb_debug_mode);
    _update_init(QStringLiteral("-U"), text(*_sb_debug_mode), false);
}

void GUI::_update_init(const QString& arg_flag, const QString& arg_val, bool to_remove) {
    // The engine path is kept whole: an install path may hold blanks.
    const QString base = _tests_file_path + QLatin1Char(' ');
    const bool has_base = _command_for_init.startsWith(base);
    QStringList words = split_words(has_base ? _command_for_init.mid(base.size()) : _command_for_init);

    const qsizetype at = words.indexOf(arg_flag);
    if (at >= 0) {
        if (to_remove) {
            words[at].clear();
            if (at + 1 < words.size())
                words[at + 1].clear();
        } else if (at + 1 < words.size()) {
            words[at + 1] = arg_val;
        } else {
            words << arg_val;
        }
    } else if (!to_remove) {
        words << arg_flag + QLatin1Char(' ') + arg_val;
    }
    const QString options = words.join(QLatin1Char(' '));
    _command_for_init = has_base ? base + options : options;
}

void GUI::_file_semaphore_check_button_event() {
    _general_widget_event(*_file_semaphore);
    _update_widget_state(*_result_file_path, ticked(*_file_semaphore) ? Widget::NORMAL : Widget::DISABLED);
    _update_command_string();
}

void GUI::_file_semaphore_entries_event() {
    if (!ticked(*_file_semaphore) || _result_file_path->element_disabled() || text(*_result_file_path).isEmpty())
        _remove(*_result_file_path);
    else
        _add(*_result_file_path);
    _update_command_string();
}

QString GUI::_get_test_command_value() const { return TEST_COMMAND_VALUES.value(text(*_test)); }

QString GUI::_generate_message(bool used_for_init) const {
    if (used_for_init)
        return QStringLiteral("operation ") + CONTROLLER_INIT;
    if (_operation->shown())
        return QStringLiteral("operation ") + text(*_operation);
    return QStringLiteral("test ") + text(*_test);
}

// ---------------------------------------------------------------------------
// Buttons and runs

void GUI::_run_command_button_event(bool used_for_init) {
    if (_run->running())
        return;
    _run->start(used_for_init);
}

void GUI::_stop_command_button_event() { _run->stop(); }

void GUI::_reset_command_button_event(const std::vector<Widget*>& widgets_to_disable, Widget& prop_frame) {
    if (_run->running())
        return;

    // The test goes back first: the usage-mode rule below applies the test's
    // link speed, and a Gen 2 / TBT3-only test left selected would force them
    // again after Gen and USB4 / TBT3 were reset.
    set_text(*_test, TX_EQUALIZATION);
    set_text(*_tested_port, TESTED_PORT_DEFAULT);
    set_text(*_link, DUAL_LANE);
    set_flag(*_lane0, true);
    set_flag(*_lane1, true);
    set_text(*_tested_lane, LANE_ALL);
    set_text(*_usb4_tbt3, USB4);
    set_flag(*_tbt3, false);
    set_text(*_gen, GEN3);
    set_text(*_tool_usage_mode, TESTS_MODE);
    _usage_mode_event();

    set_text(*_test, TX_EQUALIZATION);
    set_text(*_swap_lanes, QStringLiteral("None"));
    set_text(*_txffe_swap_detection, QStringLiteral("None"));
    set_flag(*_early_operation, false);
    set_text(*_pattern, QStringLiteral("PRBS31"));
    set_text(*_dut_type, QStringLiteral("Router"));
    set_number(*_preset, 0);
    set_flag(*_modification, false);
    _update_modifications_properties();
    set_flag(*_deemphasis, false);
    set_flag(*_preshoot, false);
    set_flag(*_crosstalk, true);
    set_number(*_time, DEFAULT_TIME_VALUE);
    // Margin Test goes back to "Time": Margin and Independent Margin go back
    // to its choices too, so a voltage margin left from before can't be
    // picked for a timing test.
    set_text(*_margin_test, QStringLiteral("Time"));
    _margin->set_choices(TIMES);
    set_text(*_margin, TIMES.first());
    _independent_margin->set_choices(INDEPENDENT_MARGIN_TIMING);
    set_text(*_independent_margin, INDEPENDENT_MARGIN_TIMING.first());
    set_number(*_ber_level_contour, 0);
    set_text(*_voltage_offset_range, QStringLiteral("Mandatory"));
    set_number(*_offset_steps, 0);
    set_text(*_error_counter, QStringLiteral("NOP"));
    set_text(*_ftdi_name, QString());
    set_text(*_sb_debug_mode, SB_DEBUG_MODES.first());
    set_flag(*_file_semaphore, false);
    set_text(*_result_file_path, RESULT_FILE_DEFAULT_PATH);
    set_flag(*_debug_print, false);

    _command = std::make_unique<Command>(_tests_file_path.toStdString());
    _command->add_arguments(_base_arguments());
    _update_command_string();

    if (QTextEdit* pane = shellPane())
        pane->clear();
    _run->clearRunFlag();

    for (Widget* widget : widgets_to_disable)
        widget->change_state(Widget::DISABLED);
    _shrink_properties_frame(prop_frame);

    set_text(*_operation, SET_TX_COMPLIANCE);
    _operation_box_event();
    _usage_mode_event();
}

void GUI::_set_preset_field_open(bool open) {
    _preset_popup_open = open;
    _apply_run_lock();
}

void GUI::_apply_run_lock() {
    for (const auto* list : {&_DUT_frame_widgets, &_properties_frame_widgets, &_test_equipment_frame_widgets}) {
        for (Widget* widget : *list)
            widget->set_locked(_running);
    }
    // While Change Preset is open its answer may come from the Preset field.
    _preset->set_locked(_running && !_preset_popup_open);
    for (Widget* button : {_run_button.get(), _init_button.get(), _clear_button.get()}) {
        if (button)
            button->set_locked(_running);
    }
    if (_stop_button)
        _stop_button->change_state(_running ? Widget::NORMAL : Widget::DISABLED);
    if (QTextEdit* pane = shellPane())
        pane->setReadOnly(_running);
    if (QTextEdit* box = commandBox())
        box->setReadOnly(_running);
}

// ---------------------------------------------------------------------------
// RunHost

QWidget* GUI::hostWindow() { return this; }

QTextEdit* GUI::shellPane() { return _shell ? qobject_cast<QTextEdit*>(_shell->widget()) : nullptr; }

QString GUI::commandLine(bool usedForInit) const { return usedForInit ? _command_for_init : commandText(); }

QString GUI::runName(bool usedForInit) const { return _generate_message(usedForInit); }

bool GUI::collectsResults() const {
    return OPERATIONS_POPUPING_RESULTS.contains(text(*_operation)) || TESTS_POPUPING_RESULTS.contains(text(*_test));
}

bool GUI::presetPopupOffersChoice() const { return TX_TESTS_SUPPORTS_MODIFICATION.contains(text(*_test)); }

int GUI::presetValue() const {
    const auto& value = arg(*_preset).value()->get();
    if (const auto* number = std::get_if<long long>(&value))
        return static_cast<int>(*number);
    return 0;
}

void GUI::setPresetValue(int preset) { set_number(*_preset, preset); }

void GUI::applyPresetRule() { _general_widget_event(*_preset); }

void GUI::runStateChanged(bool running) {
    _running = running;
    if (!running)
        _preset_popup_open = false;
    _apply_run_lock();
}
