#pragma once
// The text of a failed system call's error, worded once for every place the
// engine quotes one ("No such file or directory").
#include <string>

namespace tarvex {

// The C library's text for an errno value.
std::string errnoText(int err);

#ifdef _WIN32
// The system's text for GetLastError(), without the line end it comes with.
std::string lastErrorText();
#endif

}  // namespace tarvex
