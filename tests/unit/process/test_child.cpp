// The program the process helper's suite starts: its arguments are steps,
// done in order ("out text", "exit 3", ...), so each case states what the
// child does in its own row.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "stop_request.h"
#else
#include <unistd.h>
#endif

namespace {

long ownPid() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

// The temporary stream closes at the end of the statement, so the id has left the buffer when the
// call returns.
void writePid(const std::string& file, long pid) { std::ofstream(file) << pid << "\n"; }

// A copy of this program that sleeps, holding this one's output open; its
// id goes to `file`. `escape`: out of this one's process group (POSIX).
void startGrandchild(const char* self, const std::string& file, bool escape) {
    // Text from earlier steps leaves the buffers before the second process exists, so fork()
    // copies none of it.
    std::cout.flush();
    std::cerr.flush();
#ifdef _WIN32
    (void)escape;
    // CreateProcessA's TRUE passes on just the handles that are marked inheritable; without the
    // mark the grandchild would not hold this output open.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The quotes keep a path with blanks one argument. 600000 ms is the same ten minutes as
    // sleep(600) on POSIX.
    std::string cmd = std::string("\"") + self + "\" sleep 600000";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        std::exit(90);
    writePid(file, static_cast<long>(pi.dwProcessId));
    // Closing the handles only drops this process's references; the grandchild runs on.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
#else
    (void)self;
    const pid_t pid = ::fork();
    // The forked copy must not return into main()'s loop, or it would run the remaining steps a
    // second time.
    if (pid == 0) {
        // A new session brings a new process group, so a signal sent to this process's group no
        // longer reaches the sleeper.
        if (escape) ::setsid();
        ::sleep(600);
        ::_exit(0);
    }
    writePid(file, pid);
#endif
}

#ifdef _WIN32
// The engine's stop event, waited on (the child ends with `status`) or not.
void onStop(bool ends, int status) {
    // Auto-reset and not yet signalled. The handle stays open until the process ends, so the event
    // can be found by name even when nobody waits on it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE,
                                tarvex::stopEventName(GetCurrentProcessId()).c_str());
    if (!ends) return;
    // Detached, so main() goes on with its steps while the wait runs; ExitProcess then ends the
    // process from this thread, whatever step is running.
    std::thread([event, status] {
        WaitForSingleObject(event, INFINITE);
        std::cout << "asked" << std::endl;
        ExitProcess(static_cast<UINT>(status));
    }).detach();
}
#else
// Set before endOnTerm is installed, so the handler finds the status in place.
int stopStatus = 0;
void endOnTerm(int) {
    const char text[] = "asked\n";
    // write() and _exit() may be called in a signal handler, std::cout may not. The count leaves
    // out the closing NUL: 7 - 1 = 6 bytes.
    [[maybe_unused]] auto n = ::write(1, text, sizeof text - 1);
    ::_exit(stopStatus);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Line ends as written, as on POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        // Only a look ahead: a step that uses it skips it with its own ++i. With "out a exit 3", i
        // goes 1, 2, then 3, where "exit" reads "3".
        const std::string arg = i + 1 < argc ? argv[i + 1] : "";
        if (step == "out") {
            std::cout << arg << std::endl;
            ++i;
        } else if (step == "err") {
            std::cerr << arg << std::endl;
            ++i;
        } else if (step == "raw") {  // no line end added
            std::cout << arg << std::flush;
            ++i;
        } else if (step == "newline") {
            std::cout << "\n" << std::flush;
        } else if (step == "crlf") {
            // Needs the binary mode set above: text mode on Windows would make it "\r\r\n".
            std::cout << "\r\n" << std::flush;
        } else if (step == "eacute") {  // that many, in UTF-8, no line end
            for (int n = std::stoi(arg); n > 0; --n) std::cout << "\xc3\xa9";
            std::cout.flush();
            ++i;
        } else if (step == "flood") {  // that many bytes, no line end
            std::string chunk(64 * 1024, 'x');
            // For 100000 the writes are 65536 and 34464 bytes; left then falls below zero, which
            // ends the loop.
            for (long left = std::stol(arg); left > 0; left -= static_cast<long>(chunk.size()))
                std::cout.write(chunk.data(), std::min<long>(left, static_cast<long>(chunk.size())));
            std::cout.flush();
            ++i;
        } else if (step == "env") {
            const char* v = std::getenv(arg.c_str());
            // A variable set to nothing prints "NAME=", one not set prints "NAME unset".
            std::cout << arg << (v ? "=" + std::string(v) : std::string(" unset")) << std::endl;
            ++i;
        } else if (step == "cwd") {
            std::cout << std::filesystem::current_path().string() << std::endl;
        } else if (step == "stdin") {
            // Counts to the end of input, so this step blocks until the writing side is closed.
            std::size_t n = 0;
            while (std::cin.get() != EOF) ++n;
            std::cout << "stdin " << n << " bytes" << std::endl;
        } else if (step == "pid") {
            writePid(arg, ownPid());
            ++i;
        } else if (step == "grandchild" || step == "escaped") {
            startGrandchild(argv[0], arg, step == "escaped");
            ++i;
        } else if (step == "ignore-stop") {
#ifdef _WIN32
            onStop(false, 0);
#else
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (step == "on-stop") {  // ends with this status when asked
#ifdef _WIN32
            onStop(true, std::stoi(arg));
#else
            stopStatus = std::stoi(arg);
            std::signal(SIGTERM, endOnTerm);
#endif
            ++i;
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
            ++i;
        } else if (step == "signal") {
            // A signal's default action can end the process without flushing, so pending text goes
            // out first.
            std::cout.flush();
            std::raise(std::stoi(arg));
            ++i;
        } else if (step == "exit") {
            std::cout.flush();
            return std::stoi(arg);
        } else {
            std::cerr << "unknown step " << step << std::endl;
            return 99;
        }
    }
    return 0;
}
