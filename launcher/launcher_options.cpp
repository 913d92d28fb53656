#include "launcher_options.h"

#include "cli.h"

namespace launcher {

namespace {

using K = tarvex::OptionKind;

enum Row { Version, Cli, Debug, Ide };

// An engine vendor switch as the launcher takes it: its short form alone, and
// no group (the launcher takes both, -asv first).
tarvex::OptionSpec vendorRow(const char* engineLongForm, std::string help) {
    const tarvex::OptionSpec* engine = tarvex::findOption(engineLongForm);
    return {engine->shortForm, "", engine->dest, K::Flag, std::move(help), {}, {}, {}, 0};
}

}  // namespace

const std::vector<tarvex::OptionSpec>& launcherOptionRows() {
    // clang-format off
    static const std::vector<tarvex::OptionSpec> rows = {
        {"-V", "--version", "version", K::Flag,
         "Print \"Version: \" and the version, and exit (-v, --Version and --VERSION too).", {},
         {}, {}, 0, {}, {"-v", "--Version", "--VERSION"}},
        {"-cli", "", "cli", K::Flag,
         "Run the engine once in the console with the other arguments, instead of opening the "
         "window.",
         {}, {}, {}, 0},
        {"-debug", "", "debug", K::Flag,
         "Full mode: a warning banner, the Settings frame, the command box and a few extra "
         "fields.",
         {}, {}, {}, 0},
        {"-ide", "", "ide", K::Flag,
         "Development start: the engine is looked for in the working directory.", {}, {}, {}, 0},
    };
    // clang-format on
    return rows;
}

const std::vector<tarvex::OptionSpec>& launcherVendorRows() {
    static const std::vector<tarvex::OptionSpec> rows = {
        vendorRow("--AshgroveMode",
                  "Ashgrove vendor mode: -asv becomes the first option of every engine command "
                  "line (wins over -QN5)."),
        vendorRow("--QN5Mode",
                  "QN5 vendor mode: -QN5 becomes the first option of every engine command line."),
    };
    return rows;
}

LauncherArguments parseLauncherArguments(const std::vector<std::string>& args) {
    const tarvex::ParseRules passOn{.passOthersOn = true};
    // The launcher's rows are flags: nothing in them can be refused.
    const tarvex::ParsedOptions own = tarvex::parseOptions(launcherOptionRows(), args, passOn);
    LauncherArguments out;
    out.version = own.given(Version);
    out.cli = own.given(Cli);
    out.fullMode = own.given(Debug);
    out.development = own.given(Ide);
    out.passedOn = own.others;
    // The vendor switches stay among what is passed on.
    const tarvex::ParsedOptions vendor =
        tarvex::parseOptions(launcherVendorRows(), own.others, passOn);
    for (std::size_t i = 0; i < launcherVendorRows().size() && out.vendorMode.empty(); ++i)
        if (vendor.given(i)) out.vendorMode = launcherVendorRows()[i].shortForm;
    return out;
}

}  // namespace launcher
