// The in-test scope as a program: prints its port, serves until standard
// input closes.
#include <iostream>
#include <string>

#include "fake_scope.h"

int main() {
    tarvex::test::FakeScope scope;
    std::cout << scope.port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
