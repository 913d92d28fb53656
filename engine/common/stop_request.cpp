/*
 * Turns a process id into a stop request: SIGTERM through kill() on POSIX, setting the process's
 * named event on Windows.
 */
#include "stop_request.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace tarvex {

#ifdef _WIN32
std::wstring stopEventName(unsigned long pid) {
    return L"Local\\tarvex-stop-" + std::to_wstring(pid);
}
#endif

bool requestStop(long pid) {
    // To kill(), zero or a negative id means a whole process group.
    if (pid <= 0) return false;
#ifdef _WIN32
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                              stopEventName(static_cast<unsigned long>(pid)).c_str());
    if (!event) return false;
    const bool set = SetEvent(event) != 0;
    CloseHandle(event);
    return set;
#else
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
#endif
}

}  // namespace tarvex
