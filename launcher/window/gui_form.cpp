// The form pane of the main window: the Parameters box with its three
// frames, one FieldView per field row laid out in them, and the binding of
// those views to FormState both ways.
#include "window/gui.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QStyle>
#include <QTextEdit>

#include <algorithm>
#include <stdexcept>

#include "scan/margin_scan_dialog.h"
#include "window/qt_text.h"
#include "window/sized_widgets.h"

using form::FieldRow;
using form::Frame;
using qt_text::to_qt;

namespace {

constexpr int FRAME_BASE_WIDTH = 1;
constexpr int kWidestTextField = 16;  // characters

constexpr std::size_t slot(Frame frame) { return static_cast<std::size_t>(frame); }

}  // namespace

// The scroll area in the splitter's top pane and the Parameters box with its
// three frames, still empty; the box goes into the area once it is filled.
QWidget* GUI::_build_form_area() {
    _form_area = new sized_widgets::FormArea(_splitter);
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
    // In Frame order (a braced list is evaluated left to right).
    _frames = {add_parameter_frame(QStringLiteral("Functions"), 0),
               add_parameter_frame(QStringLiteral("Properties"), 0),
               add_parameter_frame(QStringLiteral("Settings"), 0)};
    parameters_layout->addStretch(1);
    return parameters;
}

// Every field in its frame; the Settings frame only in full mode.
void GUI::_fill_form(QWidget* parameters) {
    constexpr Frame frames[] = {Frame::Functions, Frame::Properties, Frame::Settings};
    for (const Frame frame : frames)
        _add_frame_widgets(frame, _frames[slot(frame)]);
    for (const Frame frame : frames)
        _arrange_grid(frame, _frames[slot(frame)]);
    if (!_full_mode) {
        _frames[slot(Frame::Settings)]->setVisible(false);
        _frames[slot(Frame::Settings)]->setEnabled(false);
    }

    for (const FieldRow& row : form::fieldRows())
        _name_for_accessibility(row.field);
    // Once the form is whole: the scroll area shows it with what it holds.
    _form_area->setWidget(parameters);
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

// A field's element is known by its caption, as a screen reader reads it.
void GUI::_name_for_accessibility(Field id) {
    FieldView& view = field(id);
    const QString caption = to_qt(_state.caption(id));
    view.widget()->setAccessibleName(caption);
    view.label()->setBuddy(view.widget());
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

FieldView& GUI::field(Field id) {
    const auto index = static_cast<std::size_t>(id);
    if (index >= _fields.size() || !_fields[index])
        throw std::logic_error("no such field on the window (yet)");
    return *_fields[index];
}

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

// An empty Properties frame narrows to its base width; its layout widens it
// again as soon as a field shows.
void GUI::_shrink_properties_frame() {
    if (QWidget* properties = _frames[slot(Frame::Properties)]) {
        properties->resize(FRAME_BASE_WIDTH, properties->height());
        properties->updateGeometry();
    }
}
