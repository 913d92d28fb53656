// The fixture controller for a run whose adapter is a tty: the simulated
// controller finds its bench through TARVEX_ADAPTER=sim:<dir>, which the tty
// run's environment cannot also hold; this one hands it TARVEX_BENCH_DIR
// instead and becomes it. Test use only.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const char* dir = std::getenv("TARVEX_BENCH_DIR");
    if (!dir || argc < 1) {
        std::cerr << "tarvex-fixture-for-tty: TARVEX_BENCH_DIR is not set\n";
        return 1;
    }
    ::setenv("TARVEX_ADAPTER", (std::string("sim:") + dir).c_str(), 1);
    argv[0] = const_cast<char*>(TARVEX_FIXTURE_SIM);
    ::execv(TARVEX_FIXTURE_SIM, argv);
    std::cerr << "tarvex-fixture-for-tty: cannot start " << TARVEX_FIXTURE_SIM << "\n";
    return 1;
}
