/*
 * Finds the installed browser, encodes paths as file URLs and runs the browser as a child process
 * with a time limit. A run makes a scratch profile, starts the process, waits, turns the outcome
 * into one line of text and removes the profile again. An empty text means success, on every path.
 */
#include "report/chromium.h"

#include <cctype>
#include <cstdio>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "process/subprocess.h"
#endif

namespace tarvex::plan::report {

std::filesystem::path chromiumPath() {
#ifdef _WIN32
    return {};
#else
    const std::filesystem::path path = "/usr/bin/chromium";
    // Being present is not enough: the file must also be executable for this user.
    return ::access(path.c_str(), X_OK) == 0 ? path : std::filesystem::path();
#endif
}

std::string fileUrl(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const unsigned char c : path.generic_string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // A percent sign, two hex digits and the terminating null.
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
    // mkdtemp creates the folder and writes its name over the X's in place, so the path can be
    // taken only afterwards.
    if (!::mkdtemp(profileTemplate.data())) return "cannot make a scratch folder for Chromium";
    const std::filesystem::path profile = profileTemplate;

    Subprocess::Options options;
    options.argv = {program.string(), "--headless", "--no-sandbox", "--disable-gpu",
                    "--no-first-run", "--disable-extensions", "--user-data-dir=" + profile.string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.searchPath = false;
    options.out = output.empty() ? Subprocess::Output::discard() : Subprocess::Output::toFile(output);
    options.err = Subprocess::Output::discard();
    // Killed at the limit with every process it started.
    options.limit = std::chrono::seconds(timeoutS);

    std::string failure;
    Subprocess chromium;
    if (const auto startFailure = chromium.start(options)) {
        failure = "Chromium could not be started: " + startFailure->text;
    } else {
        chromium.wait();
        const auto exit = chromium.exit();
        // Asked first, because a process killed at the limit has also ended by a signal and would
        // get the less useful message.
        if (chromium.timedOut())
            failure = "Chromium did not finish within " + std::to_string(timeoutS) + " s";
        else if (!exit)
            failure = "Chromium could not be waited for";
        else if (exit->signalled)
            failure = "Chromium was ended by a signal";
        else if (exit->code != 0)
            failure = "Chromium ended with status " + std::to_string(exit->code);
    }
    // Reached after a failed start too. An error in removing the profile is dropped, so it cannot
    // turn a finished print into a failure.
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    return failure;
}
#endif

}  // namespace tarvex::plan::report
