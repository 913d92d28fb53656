#pragma once
// Headless Chromium, for printing the report to PDF and for checking that
// the report renders in a real browser.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvex::plan::report {

// Where Debian installs Chromium; empty when it is not installed (always
// empty on Windows, where the report is printed from a browser by hand).
std::filesystem::path chromiumPath();

// "file:///..." for an absolute path, every byte outside the unreserved set
// percent-encoded.
std::string fileUrl(const std::filesystem::path& path);

// Runs Chromium headless (no sandbox, a scratch profile) with `arguments`
// after its own, without a shell (process/subprocess.h); its standard output
// goes to `output` (empty: discarded), its error output is discarded.
// Killed, with every process it started, after `timeoutS`. Empty, or the
// reason it failed.
std::string runChromium(const std::vector<std::string>& arguments,
                        const std::filesystem::path& output = {}, int timeoutS = 120);

}  // namespace tarvex::plan::report
