// Stands in for the fixture controller program, instructed through files
// beside the name it was started under: appends its one flag to "<name>.log"
// and exits with the status that "<name>.fail" gives for that flag
// ("-connect_porta=3"), else 0; "hang" for a status never ends.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const std::string self = argv[0];
    const std::string flag = argc == 2 ? argv[1] : "<" + std::to_string(argc - 1) + " arguments>";
    std::ofstream(self + ".log", std::ios::app) << flag << '\n';
    std::ifstream fail(self + ".fail");
    std::string rule;
    while (std::getline(fail, rule)) {
        const auto eq = rule.find('=');
        if (eq == std::string::npos || rule.substr(0, eq) != flag) continue;
        if (rule.substr(eq + 1) == "hang")
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        return std::atoi(rule.c_str() + eq + 1);
    }
    return 0;
}
