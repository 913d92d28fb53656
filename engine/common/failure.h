#pragma once
// What a failed run failed on, named where the run ends (exits.h) and kept in
// the results record beside the message, so a program that runs the engine
// decides by class (retry a transport or fixture failure, not a DUT that
// answers wrong) instead of searching the message's words.
#include <optional>
#include <string_view>

namespace tarvex {

enum class Failure {
    Transport,    // the adapter or the DUT's sideband (an opening step, a request
                  // unanswered, a read or write error)
    Fixture,      // the fixture controller program (not started, failed, timed out)
    Dut,          // the DUT answered, but not as it must (the driver's error exit)
    Operator,     // the operator's or the semaphore partner's side (the semaphore
                  // and the files the partner shares)
    Input,        // what the run was given: the command line, the environment,
                  // a file an earlier run leaves, a value a DUT or build cannot take
    Interrupted,  // a signal or a stop request
};

// The record's word: "transport", "fixture", "dut", "operator", "input",
// "interrupted".
constexpr std::string_view failureName(Failure f) {
    switch (f) {
        case Failure::Transport:
            return "transport";
        case Failure::Fixture:
            return "fixture";
        case Failure::Dut:
            return "dut";
        case Failure::Operator:
            return "operator";
        case Failure::Input:
            return "input";
        case Failure::Interrupted:
            return "interrupted";
    }
    return "";
}

// The class a word names; nothing for any other word.
constexpr std::optional<Failure> failureNamed(std::string_view name) {
    for (Failure f : {Failure::Transport, Failure::Fixture, Failure::Dut, Failure::Operator,
                      Failure::Input, Failure::Interrupted})
        if (failureName(f) == name) return f;
    return std::nullopt;
}

}  // namespace tarvex
