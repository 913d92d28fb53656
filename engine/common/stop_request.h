#pragma once
// Asking a running engine or tarvex-margin to end its run the way Ctrl+C
// does: the error exit (fixture reset, status 1). On POSIX that is SIGTERM.
// Windows has no signal one process can send another's console program, so
// the program waits on a named event of its own (stopEventName) beside its
// console control handler, and a stop request sets it. Plain C++, for every
// program that starts one (the window, a plan runner).
#include <string>

namespace tarvex {

// Asks process `pid` to end its run. False when it cannot be asked: no such
// process, or (Windows) one that is not, or not yet, waiting for the request;
// the caller then decides whether to end it another way.
bool requestStop(long pid);

#ifdef _WIN32
// "Local\tarvex-stop-<pid>": the event process `pid` waits on.
std::wstring stopEventName(unsigned long pid);
#endif

}  // namespace tarvex
