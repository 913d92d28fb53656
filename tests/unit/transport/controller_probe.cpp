// An engine reduced to its fixture controller command and its last resort:
// runs the controller program named first (with the steps that follow, for
// the process suites' child program) and, once the controller has written
// its id to the file named second, ends the process from another thread as
// the receive thread's last resort does. Status 3 then.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exits.h"
#include "transport/fixture_program.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string pidFile = argv[2];
    std::thread([pidFile] {
        for (;;) {
            long pid = 0;
            if (std::ifstream(pidFile) >> pid && pid > 0)
                tarvex::endProcessAtOnce("the adapter failed\n", tarvex::Failure::Transport, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
    const std::vector<std::string> steps(argv + 3, argv + argc);
    tarvex::runChild(argv[1], steps, std::chrono::seconds(600));
    return 0;
}
