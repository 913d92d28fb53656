#pragma once
// Ctrl+C and SIGTERM (Windows: the console's events) noted for the runner,
// which checks at every wait and passes them on to the running child once.
namespace tarvex::plan {

void installSignalHandlers();

// 0, or the number of the signal seen (SIGINT, SIGTERM).
int pendingSignal();

}  // namespace tarvex::plan
