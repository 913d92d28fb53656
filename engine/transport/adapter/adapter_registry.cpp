// The backend is chosen by the part of the selector (what TARVEX_ADAPTER
// holds) before the first ':'; what follows is the backend's argument (the
// bench directory for sim, the serial device or "auto" for tty).
#include <array>
#include <string_view>

#include "transport/adapter/adapter_driver.h"
#include "transport/adapter/backends.h"
#include "transport/adapter/default_adapter.h"

namespace tarvex {

namespace {

using Factory = std::unique_ptr<AdapterDriver> (*)(const std::string& argument);

struct Backend {
    std::string_view name;
    bool takesArgument;
    Factory make;                // nullptr: not built into this binary
    std::string_view argument{};  // what the argument names, for the message when it is missing
};

#ifdef TARVEX_HAVE_SIM
std::unique_ptr<AdapterDriver> sim(const std::string& dir) { return makeSimAdapter(dir); }
#else
constexpr Factory sim = nullptr;
#endif
#ifdef TARVEX_HAVE_LIBFTDI
std::unique_ptr<AdapterDriver> libftdi(const std::string&) { return makeLibftdiAdapter(); }
#else
constexpr Factory libftdi = nullptr;
#endif
#ifdef TARVEX_HAVE_TTY
std::unique_ptr<AdapterDriver> tty(const std::string& device) { return makeTtyAdapter(device); }
#else
constexpr Factory tty = nullptr;
#endif
#ifdef TARVEX_HAVE_D2XX
std::unique_ptr<AdapterDriver> d2xx(const std::string&) { return makeD2xxAdapter(); }
#else
constexpr Factory d2xx = nullptr;
#endif

constexpr std::array<Backend, 4> kBackends{{
    {"sim", true, sim, "bench directory"},
    {"libftdi", false, libftdi},
    {"d2xx", false, d2xx},
    {"tty", true, tty, "serial device"},
}};

#ifdef TARVEX_HAVE_TTY
const std::string kExpected =
    "expected sim:<bench directory>, tty:<serial device>, tty:auto, libftdi or d2xx";
#else
const std::string kExpected = "expected sim:<bench directory>, libftdi or d2xx";
#endif

}  // namespace

std::unique_ptr<AdapterDriver> makeAdapterDriver(const std::optional<std::string>& selector) {
    const std::string value = selector.value_or(std::string(defaultAdapterSelector()));
    const auto colon = value.find(':');
    const std::string name = value.substr(0, colon);
    const bool hasArgument = colon != std::string::npos;
    const std::string argument = hasArgument ? value.substr(colon + 1) : std::string();

    for (const Backend& b : kBackends) {
        if (b.name != name) continue;
        if (b.takesArgument && argument.empty())
            throw AdapterError("TARVEX_ADAPTER=" + value + " names no " +
                               std::string(b.argument) + " (" + kExpected + ")");
        if (!b.takesArgument && hasArgument)
            throw AdapterError("TARVEX_ADAPTER=" + value + " is not understood (" + kExpected +
                               ")");
        if (!b.make)
            throw AdapterError("the adapter backend \"" + name +
                               "\" is not available in this build");
        return b.make(argument);
    }
    throw AdapterError("unknown TARVEX_ADAPTER value \"" + value + "\" (" + kExpected + ")");
}

}  // namespace tarvex
