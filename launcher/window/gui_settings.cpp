// What the main window keeps in its QSettings: the form's shown values, per
// mode, and the window's geometry and splitter.
#include "window/gui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>

#include <stdexcept>

#include "window/engine_run.h"
#include "window/qt_text.h"

using form::FieldRow;
using qt_text::to_qt;

namespace {

// What settings keep, for each mode apart (full mode's form is wider).
const QString kGeometryKey = QStringLiteral("geometry");
const QString kSplitterKey = QStringLiteral("splitter");

}  // namespace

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

QString GUI::_window_key(const QString& key) const {
    return (_full_mode ? QStringLiteral("window/full/") : QStringLiteral("window/normal/")) + key;
}

bool GUI::_geometry_kept() const { return _settings && _settings->contains(_window_key(kGeometryKey)); }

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
