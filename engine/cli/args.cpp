/*
 * Fills a new Args with the defaults written in the option table and resolves destination names to
 * Args members. The first Args built reads optionTable(), looks up each row's member through
 * argsField() and keeps the resulting list; later ones replay that list. Constructing an Args
 * therefore needs the table to be available, while the table itself must not need an Args.
 */
#include <charconv>
#include <utility>
#include <vector>

#include "option_table.h"
#include "options.h"

namespace tarvex {

namespace {

// The Args member each of the engine's options sets, by destination name.
const std::vector<std::pair<std::string_view, ArgsField>>& argsFields() {
    // clang-format off
    static const std::vector<std::pair<std::string_view, ArgsField>> fields = {
        {"ftdiName", &Args::ftdiName},
        {"fileSemaphore", &Args::fileSemaphore},
        {"fileSemaphorePath", &Args::fileSemaphorePath},
        {"debugprint", &Args::debugprint},
        {"asvMode", &Args::asvMode},
        {"corvaneMode", &Args::corvaneMode},
        {"sbDebugMode", &Args::sbDebugMode},
        {"getVersion", &Args::getVersion},
        {"dutPort", &Args::dutPort},
        {"lane0", &Args::lane0},
        {"lane1", &Args::lane1},
        {"testedLane", &Args::testedLane},
        {"tbt3_support", &Args::tbt3_support},
        {"gen3_support", &Args::gen3_support},
        {"swap_lanes", &Args::swap_lanes},
        {"earlyOperation", &Args::earlyOperation},
        {"stopExitOnError", &Args::stopExitOnError},
        {"operation", &Args::operation},
        {"test", &Args::test},
        {"dutType", &Args::dutType},
        {"xTalk", &Args::xTalk},
        {"pattern", &Args::pattern},
        {"preset", &Args::preset},
        {"modification", &Args::modification},
        {"deemphasis", &Args::deemphasis},
        {"preshoot", &Args::preshoot},
        {"time", &Args::time},
        {"timeManual", &Args::timeManual},
        {"TxFFESwapDetectionMode", &Args::TxFFESwapDetectionMode},
        {"marginingTest", &Args::marginingTest},
        {"marginIndependent", &Args::marginIndependent},
        {"margin", &Args::margin},
        {"berLevel", &Args::berLevel},
        {"optionalVoltageOffsetRangeEnable", &Args::optionalVoltageOffsetRangeEnable},
        {"voltageTimeOffset", &Args::voltageTimeOffset},
        {"errorCounter", &Args::errorCounter},
        {"unit", &Args::unit},
    };
    // clang-format on
    return fields;
}

// The defaults once: every Args after the first is a copy.
struct Defaults {
    // Kept in table order, so if two rows name one member, the later default wins.
    std::vector<std::pair<ArgsField, std::string>> values;

    Defaults() {
        for (const auto& row : optionTable()) {
            // A row without default text writes nothing, and the member keeps whatever value the
            // class gives it.
            if (row.defaultText.empty()) continue;
            if (const auto field = argsField(row.dest))
                values.emplace_back(*field, row.defaultText);
        }
    }
};

}  // namespace

// Exact match by a linear search. The result is a pointer to member, tied to no particular object,
// so it can be kept and applied to any Args.
std::optional<ArgsField> argsField(std::string_view dest) {
    for (const auto& [name, field] : argsFields())
        if (name == dest) return field;
    return std::nullopt;
}

Args::Args() {
    // Built during the first construction only; C++ makes this initialisation happen once even
    // when threads race for it.
    static const Defaults defaults;
    for (const auto& entry : defaults.values) {
        // Named apart from the pair: clang 14 cannot capture a structured binding.
        const auto& field = entry.first;
        const auto& text = entry.second;
        // The member's type decides how the text is read, so one list can hold numbers, flags and
        // texts.
        std::visit(
            [&](auto member) {
                using F = decltype(member);
                if constexpr (std::is_same_v<F, int Args::*>) {
                    // The table's own tests hold every default to its row's kind.
                    int n = 0;
                    // Text that does not start with a number leaves n at 0; "3" gives 3.
                    std::from_chars(text.data(), text.data() + text.size(), n);
                    this->*member = n;
                } else if constexpr (std::is_same_v<F, bool Args::*>) {
                    this->*member = false;  // a flag has no default but "not given"
                } else {
                    // Serves plain and optional strings; an optional one holds a value afterwards.
                    this->*member = text;
                }
            },
            field);
    }
}

}  // namespace tarvex
