#include "exits.h"

#include <iostream>

namespace tarvex {

void directExit(const std::string& msg, int status) {
    std::cout.flush();
    std::cerr << msg;
    std::cerr.flush();
    throw EngineExit{status};
}

}  // namespace tarvex
