#include "exits.h"

#include <cstdlib>
#include <iostream>

#include "interrupt.h"
#include "results_record.h"

namespace tarvex {

namespace {

void writeMessage(std::ostream& out, std::ostream& err, const std::string& msg) {
    out.flush();
    err << msg;
    err.flush();
}

}  // namespace

void endRun(std::ostream& out, std::ostream& err, const std::string& msg, int status) {
    if (status != 0) ResultsRecord::instance().setError(msg);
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
    // main() never gets to record the run.
    ResultsRecord::instance().finish(status, msg);
    std::_Exit(status);
}

}  // namespace tarvex
