// tarvex-pty-bridge BENCH_DIR [ADAPTER]: joins a new pseudo-terminal to the
// bench's adapter (default "Dual RS232-HS B", the one carrying the sideband),
// prints the terminal's path on a line of its own and carries bytes until it
// gets SIGTERM or the bench goes away. Test use only.
#include <csignal>
#include <iostream>

#include "pty_bridge.h"

namespace {
tarvex::test::PtyBridge* running = nullptr;
void onSignal(int) {
    if (running) running->stop();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: tarvex-pty-bridge BENCH_DIR [ADAPTER DESCRIPTION]\n";
        return 2;
    }
    try {
        tarvex::test::PtyBridge bridge(
            tarvex::test::adapterSocket(argv[1], argc > 2 ? argv[2] : "Dual RS232-HS B"));
        running = &bridge;
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::cout << bridge.device() << std::endl;
        bridge.run();
        running = nullptr;
    } catch (const std::exception& e) {
        std::cerr << "tarvex-pty-bridge: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
