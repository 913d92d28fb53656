#pragma once
// Windows passes a child one command-line string; this quotes one argument so
// that the child's C runtime (CommandLineToArgvW rules) splits it back into
// exactly that word. Shared by the engine (fixture controller) and the
// launcher (console mode), the two places that start a child with CreateProcess.
#include <string>

namespace tarvex {

inline void appendQuotedArgument(std::wstring& cmd, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            cmd.append(backslashes * 2, L'\\');
            break;
        }
        cmd.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        cmd += *it;
    }
    cmd += L'"';
}

}  // namespace tarvex
