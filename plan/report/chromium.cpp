#include "report/chromium.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;
#endif

namespace tarvex::plan::report {

std::filesystem::path chromiumPath() {
#ifdef _WIN32
    return {};
#else
    const std::filesystem::path path = "/usr/bin/chromium";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::filesystem::path();
#endif
}

std::string fileUrl(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const unsigned char c : path.generic_string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            url += buffer;
        }
    }
    return url;
}

#ifdef _WIN32
std::string runChromium(const std::vector<std::string>&, const std::filesystem::path&, int) {
    return "headless Chromium is only used on Linux; open report.html in a browser and print it";
}
#else
std::string runChromium(const std::vector<std::string>& arguments,
                        const std::filesystem::path& output, int timeoutS) {
    const std::filesystem::path program = chromiumPath();
    if (program.empty())
        return "Chromium is not installed (apt-get install chromium): no PDF printed";

    // A profile of its own: a second Chromium (the user's, another report)
    // must not make this one hand its work to the running instance.
    std::string profileTemplate =
        (std::filesystem::temp_directory_path() / "tarvex-chromium-XXXXXX").string();
    if (!::mkdtemp(profileTemplate.data())) return "cannot make a scratch folder for Chromium";
    const std::filesystem::path profile = profileTemplate;

    std::vector<std::string> args = {program.string(), "--headless", "--no-sandbox",
                                     "--disable-gpu", "--no-first-run", "--disable-extensions",
                                     "--user-data-dir=" + profile.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = output.empty() ? std::string("/dev/null") : output.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The caller may block signals for a watcher thread; Chromium needs them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    std::string failure;
    if (rc != 0) {
        failure = "Chromium could not be started: " + std::string(std::strerror(rc));
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0) {
                failure = "Chromium could not be waited for";
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                failure = "Chromium did not finish within " + std::to_string(timeoutS) + " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            failure = WIFEXITED(status)
                          ? "Chromium ended with status " + std::to_string(WEXITSTATUS(status))
                          : "Chromium was ended by a signal";
    }
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return failure;
}
#endif

}  // namespace tarvex::plan::report
