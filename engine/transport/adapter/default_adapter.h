#pragma once
// The adapter backend a run uses when TARVEX_ADAPTER is unset or empty. A
// header alone, so a program that only names it (the plan runner's run.json)
// needs no transport.
#include <string_view>

namespace tarvex {

constexpr std::string_view defaultAdapterSelector() {
#ifdef _WIN32
    return "d2xx";
#else
    return "libftdi";
#endif
}

}  // namespace tarvex
