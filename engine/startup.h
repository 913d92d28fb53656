#pragma once
// The engine's start-up, steps 1 to 11: command line, engine-wide values,
// semaphore directory, adapter connection, driver, dispatch, close. The
// pieces are separate so unit tests can check them without an adapter.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "options.h"
#include "transport/ftdi.h"

namespace tarvex {

// -U: "Commands" and "Full" print the transactions, "Traffic" and "Full" the
// bytes; "None" (the default) and "Disabled" print nothing.
TransportSettings transportSettings(const std::string& sbDebugMode);

// Step 7: creates the semaphore directory with its parents and removes a
// semaphore file left over. Ends the run (status 1) when that cannot be done.
void prepareSemaphoreDirectory(const std::string& semaphorePath, Clock& clock);

// TARVEX_FIXTURE_TIMEOUT: how long one fixture controller command may run,
// in decimal seconds ("60", "0.5"); nothing for text that is not such a
// number above 0.
std::optional<std::chrono::milliseconds> fixtureTimeout(const std::string& text);

// The whole run; returns the exit status, or ends through EngineExit.
int runEngine(const std::vector<std::string>& args);

}  // namespace tarvex
