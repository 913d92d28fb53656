#include "command/command.h"

#include <algorithm>
#include <stdexcept>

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
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        other.registry_.reset();
    }
    return *this;
}

ValueHolder::Subscription::~Subscription() { reset(); }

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

ValueHolder::Subscription ValueHolder::subscribe(Observer observer) {
    const int id = registry_->next++;
    registry_->observers.emplace(id, std::move(observer));
    return Subscription(registry_, id);
}

std::string to_text(const ValueHolder::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<long long>(&value))
        return std::to_string(*number);
    return std::get<bool>(value) ? "True" : "False";
}

CommandArgument::CommandArgument(std::string arg, bool is_boolean, std::shared_ptr<ValueHolder> value)
    : arg_(std::move(arg)), boolean_(is_boolean), value_(std::move(value)) {}

Command::Command(std::string command_to_run) : _command_base(std::move(command_to_run)) {}

namespace {

Command::EntryValue entry_value(const ValueHolder::Value& value) {
    if (const auto* number = std::get_if<long long>(&value))
        return *number;
    return to_text(value);
}

bool is_true(const Command::Explicit& value) {
    return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

bool is_false(const Command::Explicit& value) {
    return value && std::holds_alternative<bool>(*value) && !std::get<bool>(*value);
}

}  // namespace

void Command::add_argument(const CommandArgument& argument, const Explicit& value) {
    const std::string& option = argument.arg();
    if (!argument.boolean()) {
        if (value) {
            put(option, entry_value(*value));
            return;
        }
        if (!argument.value())
            throw std::logic_error("option " + option + " has neither a value nor a value holder");
        put(option, entry_value(argument.value()->get()));
        return;
    }

    if (!argument.value())
        throw std::logic_error("flag " + option + " has no value holder");
    const ValueHolder::Value current = argument.value()->get();
    const bool* flag = std::get_if<bool>(&current);
    const bool text = std::holds_alternative<std::string>(current);

    if (flag && *flag && !contains(option))
        put(option, std::string{});
    else if (text && is_true(value) && !contains(option))
        put(option, std::string{});

    if (flag && !*flag)
        erase(option);
    else if (text && is_false(value))
        erase(option);
}

void Command::add_arguments(const std::vector<std::pair<CommandArgument, Explicit>>& arguments) {
    for (const auto& [argument, value] : arguments)
        add_argument(argument, value);
}

void Command::remove_argument(const CommandArgument& argument) { erase(argument.arg()); }

std::string Command::generate_command() const {
    std::string text = _command_base + " ";
    bool first = true;
    for (const auto& [option, value] : _arguments) {
        if (!first)
            text += ' ';
        first = false;
        text += option;
        text += ' ';
        if (const auto* number = std::get_if<long long>(&value))
            text += std::to_string(*number);
        else
            text += std::get<std::string>(value);
    }
    return text;
}

bool Command::contains(const std::string& option) const {
    return std::any_of(_arguments.begin(), _arguments.end(),
                       [&](const Entry& entry) { return entry.first == option; });
}

std::vector<Command::Entry>::iterator Command::find(const std::string& option) {
    return std::find_if(_arguments.begin(), _arguments.end(),
                        [&](const Entry& entry) { return entry.first == option; });
}

void Command::put(const std::string& option, EntryValue value) {
    if (auto it = find(option); it != _arguments.end())
        it->second = std::move(value);
    else
        _arguments.emplace_back(option, std::move(value));
}

void Command::erase(const std::string& option) {
    if (auto it = find(option); it != _arguments.end())
        _arguments.erase(it);
}
