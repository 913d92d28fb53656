/*
 * Holds a form field's value and tells its observers when it changes, and converts such values
 * from and to text. A holder owns its observer registry through a shared pointer, while each
 * subscription has only a weak one, so either side may be destroyed first. A change made through
 * set is stored before the observers hear of it. Nothing here locks, so a holder and its
 * subscriptions need to stay on one thread or be guarded by the caller.
 */
#include "command/command.h"

#include <charconv>
#include <cmath>

// Ids only grow and are not reused, so a stale id cannot remove a later observer. The map's order
// makes observers run in the order they subscribed.
struct ValueHolder::Subscription::Registry {
    std::map<int, Observer> observers;
    int next = 1;
};

ValueHolder::Subscription::Subscription(std::weak_ptr<Registry> registry, int id)
    : registry_(std::move(registry)), id_(id) {}

ValueHolder::Subscription::Subscription(Subscription&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
    other.registry_.reset();
}

ValueHolder::Subscription& ValueHolder::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Ends the observation held so far; overwriting the members alone would leave its observer
        // registered with no one able to remove it.
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.registry_.reset();
    }
    return *this;
}

ValueHolder::Subscription::~Subscription() { reset(); }

// Does nothing on an empty or already reset subscription, or when the holder is gone.
void ValueHolder::Subscription::reset() {
    if (auto registry = registry_.lock())
        registry->observers.erase(id_);
    registry_.reset();
}

ValueHolder::ValueHolder(Value initial)
    : value_(std::move(initial)), registry_(std::make_shared<Subscription::Registry>()) {}

std::shared_ptr<ValueHolder> ValueHolder::text(std::string initial) {
    return std::make_shared<ValueHolder>(Value{std::move(initial)});
}

std::shared_ptr<ValueHolder> ValueHolder::number(long long initial) {
    return std::make_shared<ValueHolder>(Value{initial});
}

std::shared_ptr<ValueHolder> ValueHolder::flag(bool initial) {
    return std::make_shared<ValueHolder>(Value{initial});
}

void ValueHolder::set(Value value) {
    // Variants are equal only if they hold the same type too: going from the number 1 to the text
    // "1" counts as a change.
    if (value == value_)
        return;
    value_ = std::move(value);
    // Observers may subscribe or unsubscribe while being told: call a copy,
    // skipping any that left meanwhile. Keep the registry alive throughout.
    auto registry = registry_;
    const auto observers = registry->observers;
    const Value current = value_;
    for (const auto& [id, observer] : observers) {
        if (registry->observers.count(id))
            observer(current);
    }
}

// The observer is not told the current value, only later changes.
ValueHolder::Subscription ValueHolder::subscribe(Observer observer) {
    const int id = registry_->next++;
    registry_->observers.emplace(id, std::move(observer));
    return Subscription(registry_, id);
}

std::optional<long long> parse_whole_number(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return std::nullopt;
    text = text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
    // from_chars reads the C locale's notation whatever the process locale
    // is, but takes no plus sign.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    // Whole numbers are tried first because they stay exact over the full range of long long; a
    // double would turn 9007199254740993 into 9007199254740992.
    const char* first = text.data();
    const char* last = first + text.size();
    long long whole = 0;
    if (const auto [end, error] = std::from_chars(first, last, whole); error == std::errc() && end == last)
        return whole;
    // Reached by fractions, exponents and integers that overflow: "2.9" gives 2, "-2.9" gives -2
    // and "1e3" gives 1000, while "12abc" fails here as well.
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    // The bounds keep the conversion defined; beyond them it is no number.
    if (error != std::errc() || end != last || !std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(std::trunc(number));
}

std::string to_text(const ValueHolder::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<long long>(&value))
        return std::to_string(*number);
    return std::get<bool>(value) ? "True" : "False";
}

CommandArgument::CommandArgument(std::string arg, bool is_boolean, std::shared_ptr<ValueHolder> value, bool quoted)
    : arg_(std::move(arg)), boolean_(is_boolean), quoted_(quoted), value_(std::move(value)) {}
