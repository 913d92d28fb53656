#pragma once
// UTF-8 (how every program here keeps text) to the UTF-16 that Windows' wide
// calls take: shared by the two places that start a child with CreateProcessW.
#ifdef _WIN32
#include <windows.h>

#include <string>

namespace tarvex {

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

}  // namespace tarvex
#endif
