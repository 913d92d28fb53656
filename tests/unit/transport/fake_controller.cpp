// Stands in for the fixture controller program: appends its one flag to the
// file named by FAKE_CONTROLLER_LOG and exits with the status that
// FAKE_CONTROLLER_FAIL gives for that flag ("-connect_porta=3"), else 0.
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const std::string flag = argc == 2 ? argv[1] : "<" + std::to_string(argc - 1) + " arguments>";
    if (const char* log = std::getenv("FAKE_CONTROLLER_LOG"))
        std::ofstream(log, std::ios::app) << flag << '\n';
    if (const char* fail = std::getenv("FAKE_CONTROLLER_FAIL")) {
        const std::string f = fail;
        const auto eq = f.find('=');
        if (eq != std::string::npos && f.substr(0, eq) == flag)
            return std::atoi(f.c_str() + eq + 1);
    }
    return 0;
}
