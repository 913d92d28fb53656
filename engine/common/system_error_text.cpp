/*
 * Turns errno and Windows error codes into strings that the caller owns.
 */
#include "system_error_text.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvex {

// Not strerror(): its buffer is shared between threads.
std::string errnoText(int err) { return std::generic_category().message(err); }

#ifdef _WIN32
std::string lastErrorText() {
    // Read before anything else, because later system calls can overwrite the thread's last error.
    const DWORD code = GetLastError();
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // When the system has no message, code 5 becomes "error 5".
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
#endif

}  // namespace tarvex
