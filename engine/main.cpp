// TarvexToolCLI: one port operation or one test per run (see startup.h).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "exits.h"
#include "startup.h"

int main(int argc, char** argv) {
    // The launcher's window reads the output while the engine runs: every
    // line and every prompt must reach it at once. Unbuffered rather than
    // line-buffered: the Windows C runtime treats _IOLBF as full buffering
    // and rejects it with a zero size.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::cout << std::unitbuf;
    std::cerr << std::unitbuf;
    try {
        return tarvex::runEngine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const tarvex::EngineExit& e) {
        return e.status;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "\nERROR - " << e.what() << ", exiting.\n";
        return 1;
    }
}
