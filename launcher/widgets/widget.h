#pragma once
// Widget: one element of the main window (field, frame, button or pane) with
// its caption, the engine option it feeds, how it was placed, and one of four
// display states. Form rules show, hide, enable and disable a field and its
// caption in one step through change_state.
//
// Lifetime: the elements belong to their Qt parents (the frame); the wrapper
// does not own them and holds them through QPointer. Destroying the wrapper
// ends every binding it made (value holder, events), so elements that outlive
// it call back into nothing.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "command/command.h"

inline constexpr int DEFAULT_WIDGETS_WIDTH = 10;
inline constexpr int DEFAULT_WIDGETS_HEIGHT = 10;
inline constexpr int DEFAULT_WIDGETS_WIDTH_MULTIPLIER = 4;
inline constexpr double DEFAULT_WIDGETS_HEIGHT_MULTIPLIER = 0.5;
inline constexpr int DEFAULT_COMBO_BOX_WIDTH = DEFAULT_WIDGETS_WIDTH + 6;
inline constexpr const char* DEFAULT_FRAME_RELIEF = "groove";

// Wrong use by the program itself: an element used before it exists.
class WidgetException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field created with neither an attached value holder nor an argument.
class WidgetAttachedArgumentNone : public WidgetException {
public:
    using WidgetException::WidgetException;
};

class Widget : public QObject {
    Q_OBJECT
public:
    // Display states.
    static inline const QString NORMAL = QStringLiteral("normal");
    static inline const QString READONLY = QStringLiteral("readonly");
    static inline const QString DISABLED = QStringLiteral("disabled");
    static inline const QString VISIBLE_DISABLED = QStringLiteral("visible_disabled");
    // Placements.
    static inline const QString GRID = QStringLiteral("grid");
    static inline const QString PACK = QStringLiteral("pack");

    // Selected: the user picked a choice of a drop-down list (typing into an
    // editable list is not a pick). Clicked: a check box was toggled or a
    // button pressed. The rest are a text field's events.
    enum class Event { Selected, Clicked, PointerLeave, Return, Tab, FocusIn, FocusOut };
    using Handler = std::function<void()>;

    explicit Widget(QWidget* frame = nullptr, std::optional<CommandArgument> argument = std::nullopt,
                    QWidget* widget = nullptr, QLabel* label = nullptr, const QString& geo_man = {},
                    const QString& state = NORMAL);
    ~Widget() override;

    QWidget* frame() const { return frame_; }
    void set_frame(QWidget* frame) { frame_ = frame; }
    const std::optional<CommandArgument>& argument() const { return argument_; }
    void set_argument(std::optional<CommandArgument> argument) { argument_ = std::move(argument); }
    QWidget* widget() const { return widget_; }
    void set_widget(QWidget* widget);
    QLabel* label() const { return label_; }
    void set_label(QLabel* label);
    const QString& geo_manager() const { return geo_manager_; }
    void set_geo_manager(const QString& geo_manager) { geo_manager_ = geo_manager; }
    const QString& state() const { return state_; }

    // The caption's text, observable; writing it updates the caption at once.
    const std::shared_ptr<ValueHolder>& label_text() const { return label_text_; }
    QString label_text_value() const;
    void set_label_text(const QString& text);

    // Factories: create the element in frame() and keep it, replacing (and
    // deleting) what was there. Fields bind to attached_var when given, else
    // to the argument's value holder.
    QLabel* add_label(const QString& text);
    QWidget* add_combo_box(const QStringList& values, std::shared_ptr<ValueHolder> attached_var = nullptr,
                           int width = DEFAULT_COMBO_BOX_WIDTH);
    QWidget* add_entry(std::shared_ptr<ValueHolder> attached_var = nullptr, int width = DEFAULT_WIDGETS_WIDTH);
    QWidget* add_check_button(std::shared_ptr<ValueHolder> attached_var = nullptr, const QString& text = {});
    QWidget* add_button(const QString& text, std::function<void()> command);
    QWidget* add_scrolled_text(int height = DEFAULT_WIDGETS_HEIGHT, int width = DEFAULT_WIDGETS_WIDTH);
    QWidget* add_label_frame(const QString& text = {}, int height = DEFAULT_WIDGETS_HEIGHT,
                             int width = DEFAULT_WIDGETS_WIDTH, const QString& relief = DEFAULT_FRAME_RELIEF);
    QWidget* add_frame(int height = DEFAULT_WIDGETS_HEIGHT, int width = DEFAULT_WIDGETS_WIDTH,
                       const QString& relief = DEFAULT_FRAME_RELIEF);

    // Places the element in its frame's grid (creating the grid layout) and
    // records "grid" as its placement; the caption goes with
    // set_label_grid_location.
    void set_widget_grid_location(int grid_col, int grid_row, Qt::Alignment alignment = Qt::AlignLeft);
    void set_label_grid_location(int grid_col, int grid_row, Qt::Alignment alignment = Qt::AlignLeft);

    void bind_event(Event event, Handler handler);

    // "normal", "readonly", "disabled" or "visible_disabled"; other texts are
    // only recorded.
    void change_state(const QString& state);

    // The rules' view: hidden or greyed.
    bool element_disabled() const;
    // Shown: "normal" or "readonly".
    bool shown() const;

    // The value holder the element is bound to.
    const std::shared_ptr<ValueHolder>& holder() const { return holder_; }
    // The element's value as text (whole numbers in decimal).
    QString value_text() const;
    // The text the user sees in a text field or drop-down list.
    QString displayed_text() const;

    // A drop-down list's choices; the value stays what it was.
    void set_choices(const QStringList& values);
    QStringList choices() const;

    // Keeps the user out of the element during a run without touching the
    // display state that the rules read.
    void set_locked(bool locked);
    bool locked() const { return locked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<ValueHolder> bound_holder(const std::shared_ptr<ValueHolder>& attached_var) const;
    void bind(std::shared_ptr<ValueHolder> holder);
    void show_value();
    void from_user(const QString& text);
    void apply_enabled();
    void fire(Event event);
    void replace_widget(QWidget* widget);
    QWidget* require_frame() const;

    QPointer<QWidget> frame_;
    std::optional<CommandArgument> argument_;
    QPointer<QWidget> widget_;
    QPointer<QLabel> label_;
    QString geo_manager_;
    QString state_;
    std::shared_ptr<ValueHolder> label_text_;
    ValueHolder::Subscription label_subscription_;
    std::shared_ptr<ValueHolder> holder_;
    ValueHolder::Subscription holder_subscription_;
    std::map<Event, std::vector<Handler>> handlers_;
    bool locked_ = false;
    bool disabled_ = false;       // the element's own state: disabled or greyed
    bool showing_value_ = false;  // the element is being updated from the holder
};

// Reads a whole-number field as the form rules do (command.h).
inline std::optional<long long> parse_whole_number(const QString& text) {
    const std::string utf8 = text.toStdString();
    return parse_whole_number(std::string_view(utf8));
}
