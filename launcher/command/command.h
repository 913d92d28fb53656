#pragma once
// A form field's value and the engine option it feeds: what the window's
// elements and the form share (form/command_line.h writes the command line).
// Plain C++: no toolkit.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A form field's value, shared by the field and its CommandArgument: text,
// a whole number or true/false. Observers run after every change of value
// (not on a write of the same value), on the caller's thread.
class ValueHolder {
public:
    using Value = std::variant<std::string, long long, bool>;
    using Observer = std::function<void(const Value&)>;

    // Ends the observation when destroyed; outliving the holder is harmless.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        void reset();

    private:
        friend class ValueHolder;
        struct Registry;
        Subscription(std::weak_ptr<Registry> registry, int id);
        std::weak_ptr<Registry> registry_;
        int id_ = 0;
    };

    explicit ValueHolder(Value initial = std::string{});

    static std::shared_ptr<ValueHolder> text(std::string initial);
    static std::shared_ptr<ValueHolder> number(long long initial);
    static std::shared_ptr<ValueHolder> flag(bool initial);

    const Value& get() const { return value_; }
    void set(Value value);

    bool holdsText() const { return std::holds_alternative<std::string>(value_); }
    bool holdsNumber() const { return std::holds_alternative<long long>(value_); }
    bool holdsFlag() const { return std::holds_alternative<bool>(value_); }

    [[nodiscard]] Subscription subscribe(Observer observer);

private:
    Value value_;
    std::shared_ptr<Subscription::Registry> registry_;
};

// A value as the command line writes it: text unchanged, whole numbers in
// decimal, true/false as "True"/"False".
std::string to_text(const ValueHolder::Value& value);

// Reads a whole-number field: decimal, blanks around allowed, a fraction
// counts as its whole part. Empty when the text is not a number.
std::optional<long long> parse_whole_number(std::string_view text);

// One engine option as the form sees it. `arg` is empty for fields that feed
// no option directly. Copies share the value holder. A quoted option's value
// is shown in double quotes on the command line; the engine gets it bare.
class CommandArgument {
public:
    explicit CommandArgument(std::string arg, bool is_boolean = false,
                             std::shared_ptr<ValueHolder> value = nullptr, bool quoted = false);

    const std::string& arg() const { return arg_; }
    bool boolean() const { return boolean_; }
    bool quoted() const { return quoted_; }
    const std::shared_ptr<ValueHolder>& value() const { return value_; }
    void set_value(std::shared_ptr<ValueHolder> value) { value_ = std::move(value); }

private:
    std::string arg_;
    bool boolean_;
    bool quoted_;
    std::shared_ptr<ValueHolder> value_;
};
