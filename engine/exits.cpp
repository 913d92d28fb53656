#include "exits.h"

#include <cstdlib>
#include <iostream>

#include "interrupt.h"

namespace tarvex {

namespace {

void writeMessage(std::ostream& out, std::ostream& err, const std::string& msg) {
    out.flush();
    err << msg;
    err.flush();
}

}  // namespace

void endRun(std::ostream& out, std::ostream& err, const std::string& msg, int status) {
    writeMessage(out, err, msg);
    throw EngineExit{status};
}

void directExit(const std::string& msg, int status) { endRun(std::cout, std::cerr, msg, status); }

void endProcessNow(std::ostream& out, std::ostream& err, const std::string& msg, int status) {
    // Only these two streams: flushing every C stream would wait for the lock
    // on standard input, which the blocked main thread holds while it reads.
    writeMessage(out, err, msg);
    // A controller program left running would apply its flag after the end.
    Interruption::killChild();
    std::_Exit(status);
}

}  // namespace tarvex
