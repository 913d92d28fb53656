// tarvex-results: the results store's command (commands.h).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // An exception that escapes the command becomes one line on standard error and exit status 1;
    // otherwise runResults() supplies the status.
    try {
        return tarvex::results::runResults(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "tarvex-results: " << e.what() << "\n";
        return 1;
    }
}
